// The page's end of the bridge in WebView2, injected before the bridge core
// (context/scripts/core.js): WebView2 carries one text at a time each way
// and has no reply of its own, so each call is numbered and its answer,
// posted back as JSON, settles it. Every document marks its calls with a
// random text of its own, which the answer carries back: an answer meant
// for an earlier document (whose calls had the same numbers) settles
// nothing here. Events for a channel are handed to the core's delivery
// function with the mark they carry, the core's own (the core drops those
// of another document). The core finds this port as `__ostrelPort`.
(() => {
  'use strict';
  // WebView2 adds its scripts to every document: the bridge is for our
  // own page only (the shell puts its origin here).
  if (window.top !== window || window.__ostrelPort || location.origin !== '__OSTREL_PAGE_ORIGIN__') return;
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  // Taken now, before any page script runs (see core.js).
  const post = webview.postMessage.bind(webview);
  const stringify = JSON.stringify;
  const bare = Object.create;
  const pending = new Map();
  let nextId = 1;
  const mark = Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, '0')).join('');

  webview.addEventListener('message', (e) => {
    const m = e.data;
    if (!m || typeof m !== 'object') return;
    if (typeof m.id === 'number') {
      if (m.doc !== mark) return;
      const call = pending.get(m.id);
      if (!call) return;
      pending.delete(m.id);
      if (m.ok === true) call.resolve(stringify(m.value === undefined ? null : m.value));
      else call.reject(typeof m.error === 'string' ? m.error : 'the call failed');
    } else if (typeof m.channel === 'number') {
      const deliver = window.__ostrelDeliver;
      if (typeof deliver === 'function') deliver(m.doc, m.channel, m.event);
    }
  });

  function postMessage(text) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      // No prototype: no inherited toJSON ever sees the call (and its key).
      const envelope = bare(null);
      envelope.id = id;
      envelope.doc = mark;
      envelope.call = String(text);
      try {
        post(stringify(envelope));
      } catch (err) {
        pending.delete(id);
        reject(String(err && err.message || err));
      }
    });
  }

  Object.defineProperty(window, '__ostrelPort', {
    value: Object.freeze({ postMessage }), enumerable: false, configurable: false, writable: false,
  });
})();
