// The native bridge object: every call goes to the shell, which checks it
// against the allow-list before anything runs, and answers with a promise.
//
//   ostrelNative.invoke(command, args?, { channel? }) -> Promise
//   ostrelNative.channel(onEvent) -> channel to pass as `channel`
//   ostrelNative.app.getVersion(), .getName(), .getIdentifier()
// The plug-in scripts that follow add: autostart, notification, opener,
// process and updater (see each script).
(() => {
  'use strict';
  if (window.top !== window || window.ostrelNative) return;
  const KEY = '__OSTREL_INVOKE_KEY__';
  // WebKitGTK's script message handler, or the port of the engine's
  // transport script injected just before this one (WebView2).
  const handlers = window.webkit && window.webkit.messageHandlers;
  const port = (handlers && handlers.ostrel) || window.__ostrelPort;
  if (!port) return;
  const post = port.postMessage.bind(port);
  // Taken now, before any page script runs: the message that carries the
  // key goes through nothing the page could have replaced.
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const bare = Object.create;
  const channels = new Map();
  let nextChannel = 1;
  // This document's mark: a call that names a channel carries it, and so
  // does every event the shell sends on that channel. The shell sends
  // events into whichever document the view holds, and a reloaded page
  // numbers its channels from 1 again: an event marked for another
  // document is dropped.
  const MARK = Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, '0')).join('');

  function invoke(command, args, options) {
    // No prototype: no inherited setter or toJSON ever sees the key.
    const message = bare(null);
    message.key = KEY;
    message.cmd = String(command);
    message.args = args === undefined ? {} : args;
    if (options && options.channel) {
      message.channel = options.channel.id;
      message.doc = MARK;
    }
    let sent;
    try {
      sent = post(stringify(message));
    } catch (e) {
      return Promise.reject(new Error(String(e && e.message || e)));
    }
    return Promise.resolve(sent).then(
      (reply) => (reply === undefined || reply === null || reply === '' ? null : parse(reply)),
      (error) => {
        throw new Error(typeof error === 'string' ? error : String(error && error.message || error));
      });
  }

  function channel(onEvent) {
    const id = nextChannel++;
    const c = { id, onmessage: typeof onEvent === 'function' ? onEvent : null, close() { channels.delete(id); } };
    channels.set(id, c);
    return c;
  }

  // Called by the shell to deliver an event on a channel of the document
  // marked `doc`.
  function deliver(doc, id, event) {
    if (doc !== MARK) return;
    const c = channels.get(id);
    if (c && c.onmessage) {
      try { c.onmessage(event); } catch (e) { console.error(e); }
    }
  }

  const app = Object.freeze({
    getVersion: () => invoke('app.version'),
    getName: () => invoke('app.name'),
    getIdentifier: () => invoke('app.identifier'),
  });
  const windowApi = Object.freeze({
    // kind: 'informational' (flash until focused) or 'critical'.
    requestUserAttention: (kind) => invoke('window.request_user_attention',
      { kind: kind === undefined ? 'informational' : kind }),
  });

  Object.defineProperty(window, 'ostrelNative', {
    value: { invoke, channel, app, window: windowApi },
    enumerable: false, configurable: false, writable: false,
  });
  Object.defineProperty(window, '__ostrelDeliver', {
    value: deliver, enumerable: false, configurable: false, writable: false,
  });
})();
