// Links open in the default browser: ostrelNative.opener.openUrl(url).
// A click on a link meant for a new window (target "_blank", or Ctrl or
// Shift held) is handed to the browser unless the page already took it.
(() => {
  'use strict';
  const T = window.ostrelNative;
  if (!T || window.top !== window) return;
  T.opener = Object.freeze({
    openUrl: (url) => T.invoke('opener.open_url', { url: String(url) }).then(() => undefined),
  });
  const SCHEMES = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.altKey || event.metaKey) return;
    const link = event.target && event.target.closest ? event.target.closest('a[href]') : null;
    if (!link) return;
    if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try { url = new URL(link.href); } catch { return; }
    if (!SCHEMES.includes(url.protocol)) return;
    event.preventDefault();
    T.opener.openUrl(url.href).catch((e) => console.error('open url:', e.message));
  });
})();
