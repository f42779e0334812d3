// The relaying runtime's own part of every document, run before any other
// script (the host's scripts and the page's own): what WebView2 gives a
// page and Chromium alone does not.
// - `chrome.webview`: postMessage to the host (WebMessageReceived, with the
//   document's address as the browser knows it) and `message` events for
//   what the host posts (PostWebMessageAsJson: the parsed value;
//   PostWebMessageAsString: the text).
// - Visibility: WebView2 hides the page only when the host sets the
//   controller's IsVisible to false (document.hidden, visibilitychange).
// - Focus: the page has the focus while the web view's window has it
//   (document.hasFocus(), focus and blur on the window). The engine's own
//   view of both is left out: the test driver keeps it always shown and
//   focused.
// - Media permissions: getUserMedia asks the host first
//   (PermissionRequested), then the engine with the host's answer.
// - Content security policy violations are reported to the relay.
// Called as `(function)(state)` with { visible, focused, binding }.
(state) => {
  'use strict';
  const binding = window[state.binding];
  if (typeof binding !== 'function') return;
  delete window[state.binding];
  const send = (kind, data) => {
    try { binding(JSON.stringify({ kind, ...data })); } catch { /* the document is going away */ }
  };
  const stringify = JSON.stringify;
  const parse = JSON.parse;

  // chrome.webview
  const webview = new EventTarget();
  Object.defineProperty(webview, 'postMessage', {
    value: function postMessage(message) {
      if (arguments.length === 0) throw new TypeError("Failed to execute 'postMessage': 1 argument required.");
      const json = stringify(message);
      if (json === undefined) throw new TypeError("Failed to execute 'postMessage': the message cannot be serialized.");
      send('message', typeof message === 'string' ? { json, text: message } : { json });
    },
  });
  if (!window.chrome) Object.defineProperty(window, 'chrome', { value: {}, configurable: true, writable: true });
  Object.defineProperty(window.chrome, 'webview', { value: webview, enumerable: true });

  // Visibility and focus.
  let visible = !!state.visible;
  let focused = !!state.focused && visible;
  const Doc = Document.prototype;
  Object.defineProperty(Doc, 'hidden', { configurable: true, enumerable: true, get() { return !visible; } });
  Object.defineProperty(Doc, 'visibilityState', {
    configurable: true, enumerable: true, get() { return visible ? 'visible' : 'hidden'; },
  });
  Object.defineProperty(Doc, 'hasFocus', {
    configurable: true, writable: true, value: function hasFocus() { return focused; },
  });
  // The engine's own focus events on the window are not ours to pass on.
  const ours = new WeakSet();
  for (const type of ['focus', 'blur']) {
    window.addEventListener(type, (e) => {
      if (e.target === window && !ours.has(e)) e.stopImmediatePropagation();
    }, true);
  }
  const dispatch = (target, event) => {
    ours.add(event);
    target.dispatchEvent(event);
  };

  // Media permissions: the host decides (PermissionRequested) before the
  // engine is asked.
  const waiting = new Map();
  if (typeof MediaDevices === 'function') {
    const getUserMedia = MediaDevices.prototype.getUserMedia;
    Object.defineProperty(MediaDevices.prototype, 'getUserMedia', {
      configurable: true, writable: true,
      value: function (constraints) {
        const kinds = [constraints && constraints.audio && 'microphone', constraints && constraints.video && 'camera']
          .filter(Boolean);
        const request = crypto.randomUUID();
        return new Promise((resolve) => {
          waiting.set(request, resolve);
          send('permission', { request, kinds });
        }).then(() => getUserMedia.call(this, constraints));
      },
    });
  }

  document.addEventListener('securitypolicyviolation', (e) => send('violation', {
    directive: e.violatedDirective, blocked: e.blockedURI, source: e.sourceFile, line: e.lineNumber,
  }));

  // What the relay calls in this document.
  Object.defineProperty(window, '__webview2Runtime', {
    value: Object.freeze({
      deliver(json, text) {
        const data = text === undefined ? parse(json) : text;
        dispatch(webview, new MessageEvent('message', { data }));
      },
      visibility(now) {
        if (now === visible) return;
        visible = now;
        dispatch(document, new Event('visibilitychange', { bubbles: true }));
      },
      permitted(request) {
        const resolve = waiting.get(request);
        waiting.delete(request);
        if (resolve) resolve();
      },
      focus(now) {
        if (now === focused) return;
        focused = now;
        dispatch(window, new FocusEvent(now ? 'focus' : 'blur'));
      },
    }),
  });
}
