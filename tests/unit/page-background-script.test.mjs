// The Windows shell's watch on the page's background
// (platform/windows/page_background.js), run as the host injects it at
// document start, with a fake `chrome.webview`, document and
// MutationObserver: it reports the theme colour once the document is
// parsed and at each change, to our own top document's host only.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const ORIGIN = 'https://ostrel.localhost';
const script = readFileSync(new URL('../../platform/windows/page_background.js', import.meta.url), 'utf8')
  .replace('__OSTREL_PAGE_ORIGIN__', ORIGIN);

// A document at `origin` still being parsed, its head holding the
// theme-colour element; `parsed()` ends the parsing.
function documentAt(origin, { top = true, meta = true } = {}) {
  const posted = [];
  const observers = [];
  const element = {
    content: '#fcfcfd',
    getAttribute(name) { return name === 'content' ? this.content : null; },
    setAttribute(name, value) {
      this[name] = value;
      for (const o of observers) if (o.target === this && o.options.attributeFilter.includes(name)) o.callback([]);
    },
  };
  const ready = [];
  const document = {
    readyState: 'loading',
    querySelector: (selector) => (meta && selector === 'meta[name="theme-color"]' ? element : null),
    addEventListener: (type, fn) => type === 'DOMContentLoaded' && ready.push(fn),
  };
  class MutationObserver {
    constructor(callback) { this.callback = callback; }
    observe(target, options) { observers.push({ callback: this.callback, target, options }); }
  }
  const window = {
    location: { origin }, document, MutationObserver, JSON,
    chrome: { webview: { postMessage(text) { posted.push(JSON.parse(text)); } } },
  };
  window.window = window;
  window.top = top ? window : {};
  vm.runInContext(script, vm.createContext(window));
  return {
    posted,
    parsed() { document.readyState = 'interactive'; ready.forEach((fn) => fn()); },
    theme: (colour) => element.setAttribute('content', colour),
  };
}

test('the page background is reported once parsed and whenever it changes', () => {
  const doc = documentAt(ORIGIN);
  assert.deepEqual(doc.posted, [], 'nothing before the head is there');
  doc.parsed();
  doc.theme('#131315');
  doc.theme('#131315');
  doc.theme('#fcfcfd');
  assert.deepEqual(doc.posted.map((m) => m.pageBackground), ['#fcfcfd', '#131315', '#fcfcfd']);
});

test('nothing is reported by a document of another origin, a frame, or a page without the element', () => {
  for (const doc of [documentAt('https://evil.example'), documentAt(ORIGIN, { top: false }), documentAt(ORIGIN, { meta: false })]) {
    doc.parsed();
    assert.deepEqual(doc.posted, []);
  }
});
