// Tells the shell the page's background, as its theme colour (the
// "theme-color" meta element, which the page sets from its light or dark
// theme), whenever it changes: the shell keeps it so that the window and
// the web view show it before the page has drawn, at the next start and
// after a reload. WebView2 has no word of a page's theme colour of its own.
(() => {
  'use strict';
  if (window.top !== window || location.origin !== '__OSTREL_PAGE_ORIGIN__') return;
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  // Taken now, before any page script runs.
  const post = webview.postMessage.bind(webview);
  const stringify = JSON.stringify;
  let told = null;

  function tell(meta) {
    const colour = meta.getAttribute('content');
    if (colour === null || colour === told) return;
    told = colour;
    post(stringify({ pageBackground: colour }));
  }

  // The element is in the document's head; only its content changes.
  function watch() {
    const meta = document.querySelector('meta[name="theme-color"]');
    if (!meta) return;
    tell(meta);
    new MutationObserver(() => tell(meta)).observe(meta, { attributes: true, attributeFilter: ['content'] });
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', watch, { once: true });
  else watch();
})();
