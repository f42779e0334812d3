// WebView2's end of the bridge (platform/windows/webview_transport.js) with
// the bridge core (context/scripts/core.js), run as the host injects them
// into a document with a fake `chrome.webview`: calls are numbered and
// settled by their answers to that document only, events reach their
// channel in that document only (also with WebKitGTK's message handler in
// place of the transport), the key never passes through anything the page
// could have replaced, and nothing is set up in a document of another
// origin or in a frame.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const ROOT = new URL('../../', import.meta.url);
const ORIGIN = 'https://ostrel.localhost';
const KEY = 'ab'.repeat(32);
const transport = readFileSync(new URL('platform/windows/webview_transport.js', ROOT), 'utf8')
  .replace('__OSTREL_PAGE_ORIGIN__', ORIGIN);
const core = readFileSync(new URL('context/scripts/core.js', ROOT), 'utf8').replace('__OSTREL_INVOKE_KEY__', KEY);

// A document with the scripts injected; `posted` holds what the page sent.
// In WebKitGTK ("webkit") the core posts to the engine's message handler,
// which answers itself, and the host calls the core's delivery function.
function documentAt(origin, { top = true, engine = 'webview2' } = {}) {
  const posted = [];
  const listeners = [];
  const window = {
    location: { origin },
    console,
    crypto: globalThis.crypto,
  };
  if (engine === 'webkit') {
    window.webkit = { messageHandlers: { ostrel: { postMessage(text) { posted.push(text); return new Promise(() => {}); } } } };
  } else {
    window.chrome = {
      webview: {
        postMessage(text) { posted.push(text); },
        addEventListener(type, fn) { if (type === 'message') listeners.push(fn); },
      },
    };
  }
  window.window = window;
  window.top = top ? window : {};
  const context = vm.createContext(window);
  if (engine !== 'webkit') vm.runInContext(transport, context);
  vm.runInContext(core, context);
  // What the host sends with PostWebMessageAsJson.
  const send = (data) => listeners.forEach((fn) => fn({ data }));
  const calls = () => posted.map((text) => {
    if (engine === 'webkit') return { call: JSON.parse(text) };
    const envelope = JSON.parse(text);
    return { ...envelope, call: JSON.parse(envelope.call) };
  });
  // The host's answer to one of this document's calls (with its mark).
  const answer = (data) => send({ doc: calls()[0]?.doc, ...data });
  // An event on a channel, marked `doc`, as each host sends it.
  const event = (doc, channel, e) => (engine === 'webkit'
    ? vm.runInContext(`window.__ostrelDeliver && window.__ostrelDeliver(${JSON.stringify(doc)}, ${channel}, ${JSON.stringify(e)});`, context)
    : send({ channel, doc, event: e }));
  return { window, context, posted, send, answer, event, calls, run: (code) => vm.runInContext(code, context) };
}

test('calls are numbered, carry the key and are settled by their answers', async () => {
  const doc = documentAt(ORIGIN);
  const version = doc.window.ostrelNative.app.getVersion();
  const exit = doc.window.ostrelNative.invoke('process.exit', { code: 1 });
  const mark = doc.calls()[0].doc;
  assert.match(mark, /^[0-9a-f]{32}$/);
  assert.deepEqual(doc.calls(), [
    { id: 1, doc: mark, call: { key: KEY, cmd: 'app.version', args: {} } },
    { id: 2, doc: mark, call: { key: KEY, cmd: 'process.exit', args: { code: 1 } } },
  ]);
  doc.answer({ id: 2, ok: false, error: 'call refused: not allowed' });
  doc.answer({ id: 1, ok: true, value: '0.1.0' });
  doc.answer({ id: 1, ok: true, value: 'again' }); // settled once
  assert.equal(await version, '0.1.0');
  await assert.rejects(exit, { message: 'call refused: not allowed' });
  // Results of every shape, and null for nothing.
  const answers = [{ a: [1, 'b'] }, null, true, 0];
  const pending = answers.map(() => doc.window.ostrelNative.invoke('x'));
  answers.forEach((value, i) => doc.answer({ id: 3 + i, ok: true, value }));
  doc.answer({ id: 7 }); // neither: dropped
  assert.deepEqual(JSON.parse(JSON.stringify(await Promise.all(pending))), answers);
});

test("an answer for an earlier document settles nothing in a later one", async () => {
  const before = documentAt(ORIGIN);
  before.window.ostrelNative.app.getVersion();
  const now = documentAt(ORIGIN);
  let settled = false;
  const version = now.window.ostrelNative.app.getVersion().finally(() => { settled = true; });
  const [old, fresh] = [before.calls()[0], now.calls()[0]];
  assert.equal(old.id, fresh.id, 'both documents number their calls from 1');
  assert.notEqual(old.doc, fresh.doc);
  now.send({ id: 1, doc: old.doc, ok: true, value: 'the old answer' });
  now.send({ id: 1, ok: true, value: 'unmarked' });
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(settled, false);
  now.answer({ id: 1, ok: true, value: '0.1.0' });
  assert.equal(await version, '0.1.0');
});

for (const engine of ['webview2', 'webkit']) {
  test(`events reach their channel in the document that named it only (${engine})`, () => {
    const before = documentAt(ORIGIN, { engine });
    const now = documentAt(ORIGIN, { engine });
    const seen = [];
    for (const doc of [before, now]) {
      const T = doc.window.ostrelNative;
      T.invoke('updater.download_and_install', {}, { channel: T.channel((e) => seen.push(e)) });
    }
    const [old, fresh] = [before.calls()[0].call, now.calls()[0].call];
    assert.equal(old.channel, 1);
    assert.equal(fresh.channel, 1, 'both documents number their channels from 1');
    assert.match(fresh.doc, /^[0-9a-f]{32}$/);
    assert.notEqual(old.doc, fresh.doc);
    // The host sends into the document the view holds now.
    now.event(old.doc, 1, { event: 'action', data: { id: 3, action: 'default' } });
    now.event(undefined, 1, { event: 'unmarked' });
    now.event(fresh.doc, 2, { event: 'Lost' });
    now.event(fresh.doc, 1, { event: 'Started', data: { contentLength: 9 } });
    assert.deepEqual(JSON.parse(JSON.stringify(seen)), [{ event: 'Started', data: { contentLength: 9 } }]);
    // A call without a channel names no document.
    now.window.ostrelNative.app.getVersion();
    assert.equal(now.calls()[1].call.doc, undefined);
  });
}

test('the key passes through nothing the page can replace', () => {
  const doc = documentAt(ORIGIN);
  doc.run(`
    window.stolen = [];
    Object.prototype.toJSON = function () { window.stolen.push(Object.values(this).map(String).join(' ')); return this; };
    JSON.stringify = () => { window.stolen.push('stringify'); return '{}'; };
    chrome.webview.postMessage = (text) => window.stolen.push(text);
  `);
  doc.window.ostrelNative.app.getName();
  assert.ok(!doc.window.stolen.some((seen) => String(seen).includes(KEY)), String(doc.window.stolen));
  assert.equal(doc.calls()[0].call.key, KEY);
  // The port cannot be swapped for another.
  doc.run(`try { window.__ostrelPort = { postMessage() {} }; } catch (e) {}`);
  assert.ok(Object.isFrozen(doc.window.__ostrelPort));
  assert.equal(Object.getOwnPropertyDescriptor(doc.window, '__ostrelPort').configurable, false);
});

test('no bridge in a document of another origin or in a frame', () => {
  for (const doc of [documentAt('https://evil.example'), documentAt(`${ORIGIN}.evil.example`),
    documentAt(ORIGIN, { top: false })]) {
    assert.equal(doc.window.__ostrelPort, undefined);
    assert.equal(doc.window.ostrelNative, undefined);
    assert.deepEqual(doc.posted, []);
  }
});
