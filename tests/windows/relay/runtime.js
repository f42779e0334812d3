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
//   (PermissionRequested), then the engine with the host's answer; so does
//   reading the clipboard.
// - The clipboard is Windows' own: what the document copies (a copy or cut,
//   or the clipboard API's writes) is reported, for the relay to put it on
//   Windows' clipboard.
// - A select's options: WebView2 draws them in a window of its own, which
//   this engine draws nowhere to be seen: the relay shows them (a menu of
//   the program's), and the pick is made as the engine makes it (the value,
//   then `input` and `change`).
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

  // Media permissions and the clipboard's reading: the host decides
  // (PermissionRequested) before the engine is asked.
  const waiting = new Map();
  const asking = (kinds) => {
    const request = crypto.randomUUID();
    return new Promise((resolve) => {
      waiting.set(request, resolve);
      send('permission', { request, kinds });
    });
  };
  // `proto[name]` runs once `kinds(...its arguments)` are decided.
  const askFirst = (proto, name, kinds) => {
    const original = proto[name];
    Object.defineProperty(proto, name, {
      configurable: true, writable: true,
      value: function (...args) { return asking(kinds(...args)).then(() => original.apply(this, args)); },
    });
  };
  if (typeof MediaDevices === 'function') {
    askFirst(MediaDevices.prototype, 'getUserMedia', (constraints) =>
      [constraints && constraints.audio && 'microphone', constraints && constraints.video && 'camera'].filter(Boolean));
  }
  // What the document writes on the clipboard goes to Windows' clipboard
  // (after the engine's own copy, once the event is over). A copy or cut
  // with nothing selected writes nothing: the engine still raises its
  // event, but Windows' clipboard keeps what it held.
  const copied = () => setTimeout(() => send('clipboard', {}), 0);
  if (typeof Clipboard === 'function') {
    for (const name of ['read', 'readText']) askFirst(Clipboard.prototype, name, () => ['clipboard-read']);
    for (const name of ['write', 'writeText']) {
      const original = Clipboard.prototype[name];
      Object.defineProperty(Clipboard.prototype, name, {
        configurable: true, writable: true,
        value: function (...args) { return original.apply(this, args).then((r) => { copied(); return r; }); },
      });
    }
  }
  // What a copy (or a cut) would take of the selection, without the page
  // deciding: the selected text of a text field (none of a password
  // field's; a cut only from a field that can be changed), else the
  // document's selection (a cut only where it can be edited).
  const selected = (cut) => {
    const field = document.activeElement;
    if (field instanceof HTMLTextAreaElement || field instanceof HTMLInputElement) {
      let start = null;
      let end = null;
      try {
        start = field.selectionStart;
        end = field.selectionEnd;
      } catch { /* a field without text selection */ }
      if (start !== null) {
        const editable = !field.readOnly && !field.disabled;
        return start !== end && field.type !== 'password' && (!cut || editable);
      }
    }
    const selection = document.getSelection();
    if (!selection || selection.isCollapsed || selection.toString() === '') return false;
    const at = selection.anchorNode;
    const element = at instanceof Element ? at : at?.parentElement;
    return !cut || !!element?.isContentEditable;
  };
  for (const type of ['copy', 'cut']) {
    document.addEventListener(type, (e) => {
      // Read before the engine acts (a cut takes the selection away); the
      // page's handlers, after this one, may still take the copy over.
      const something = selected(type === 'cut');
      setTimeout(() => {
        if (e.defaultPrevented || something) send('clipboard', {});
      }, 0);
    }, true);
  }

  // A select's options, shown by the relay: a drop-down select opens on a
  // press of the main button, on Space, F4 or Alt with an arrow.
  const picking = new Map();
  const rectOf = (element) => {
    const r = element.getBoundingClientRect();
    let x = r.left;
    let y = r.top;
    for (let w = window; w !== w.top; w = w.parent) {
      const frame = w.frameElement?.getBoundingClientRect();
      if (!frame) break;
      x += frame.left;
      y += frame.top;
    }
    return { x: Math.round(x), y: Math.round(y), width: Math.round(r.width), height: Math.round(r.height) };
  };
  const showOptions = (select) => {
    const entries = [];
    for (const child of select.children) {
      if (child instanceof HTMLOptGroupElement) {
        entries.push({ label: child.label, group: true, option: -1 });
        for (const o of child.children) {
          if (o instanceof HTMLOptionElement) {
            entries.push({ label: o.label, option: o.index, disabled: o.disabled || child.disabled });
          }
        }
      } else if (child instanceof HTMLOptionElement) {
        entries.push({ label: child.label, option: child.index, disabled: child.disabled });
      }
    }
    const shown = entries.filter((e) => e.option < 0 || !select.options[e.option].hidden);
    const request = crypto.randomUUID();
    picking.set(request, { select, entries: shown });
    select.focus();
    send('select', {
      request, ...rectOf(select),
      current: shown.findIndex((e) => e.option === select.selectedIndex),
      options: shown.map(({ label, group, disabled }) => ({ label, group: !!group, disabled: !!disabled })),
    });
  };
  const dropDown = (target) => target instanceof HTMLSelectElement && !target.multiple && target.size <= 1 &&
    !target.disabled;
  window.addEventListener('mousedown', (e) => {
    if (!e.isTrusted || e.button !== 0 || !dropDown(e.target)) return;
    e.preventDefault();
    showOptions(e.target);
  }, true);
  window.addEventListener('keydown', (e) => {
    if (!e.isTrusted || !dropDown(e.target) || e.ctrlKey || e.metaKey) return;
    const opens = (e.key === ' ' && !e.altKey) || e.key === 'F4' ||
      (e.altKey && (e.key === 'ArrowDown' || e.key === 'ArrowUp'));
    if (!opens) return;
    e.preventDefault();
    showOptions(e.target);
  }, true);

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
      // The option picked in the relay's menu (-1: none).
      picked(request, index) {
        const pick = picking.get(request);
        picking.delete(request);
        const option = pick?.entries[index]?.option ?? -1;
        if (option < 0 || pick.select.selectedIndex === option) return;
        pick.select.selectedIndex = option;
        pick.select.dispatchEvent(new Event('input', { bubbles: true, composed: true }));
        pick.select.dispatchEvent(new Event('change', { bubbles: true }));
      },
      focus(now) {
        if (now === focused) return;
        focused = now;
        dispatch(window, new FocusEvent(now ? 'focus' : 'blur'));
      },
    }),
  });
}
