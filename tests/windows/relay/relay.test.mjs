// The relay in Chromium, driven as the relaying runtime drives it (the test
// plays the runtime over the wire): serving through the host's answers,
// scripts added for every new document in their order and before the
// page's own, messages both ways with the document's address, visibility
// and focus as the host sets them, cancelled navigations, downloads saved
// where the host says, media permissions with the asking origin, the
// renderer's end, the default background under the page, and what the
// runtime shows of the page on Windows' side (a file chooser, a select's
// options) and shares with it (the clipboard).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { connect } from 'node:net';
import { createServer } from 'node:http';
import { inflateSync } from 'node:zlib';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startRelay } from './relay.mjs';
import { Wire } from './wire.mjs';
import { waitFor } from '../../support/shell.mjs';

const ORIGIN = 'https://app.test';
// Its inline script breaks the page's policy, and is reported.
const PAGE = `<!doctype html><title>relay</title><script src="/page.js"></script><script>window.inline = 1;</script>`;
// The page's own script: what it saw of the scripts before it and of its
// visibility, then two messages to the host.
const PAGE_SCRIPT = `
  window.seen = { order: (window.order || []).concat('page'), hidden: document.hidden, got: [], events: [] };
  chrome.webview.addEventListener('message', (e) => window.seen.got.push(e.data));
  for (const type of ['focus', 'blur']) window.addEventListener(type, () => window.seen.events.push(type));
  document.addEventListener('visibilitychange', () => window.seen.events.push(document.visibilityState));
  chrome.webview.postMessage('bonjour');
  chrome.webview.postMessage({ a: 1 });
`;
// A form: a select with a group (a disabled and a hidden option in it), a
// file field and a text field; what they hear.
const FORM = `<!doctype html><title>form</title>
  <select id="s"><option>un</option><optgroup label="groupe"><option>deux</option><option disabled>trois</option>
  <option hidden>cachée</option><option>quatre</option></optgroup></select>
  <input type="file" id="f"><textarea id="t"></textarea><script src="/form.js"></script>`;
const FORM_SCRIPT = `
  window.seen = { events: [] };
  for (const type of ['input', 'change']) {
    document.addEventListener(type, (e) => window.seen.events.push(type + ':' + (e.target.files?.[0]?.name ?? e.target.value)));
  }
`;

let relay;
let dir;
let runtime;
let loopback;  // a server on the loopback, as the chat server is
before(async () => {
  loopback = createServer((req, res) => res.writeHead(200, { 'access-control-allow-origin': '*' }).end('ici'));
  await new Promise((r) => loopback.listen(0, '127.0.0.1', r));
  relay = await startRelay();
  dir = mkdtempSync(join(tmpdir(), 'ostrel-relay-test-'));
  runtime = await playRuntime();
});
after(async () => {
  await relay.close();
  loopback.close();
  rmSync(dir, { recursive: true, force: true });
});

// The runtime's side: its host serves PAGE and PAGE_SCRIPT at ORIGIN,
// refuses navigations elsewhere, and answers the other events as
// `runtime.answers` says. Everything the relay reports is in `events`.
async function playRuntime() {
  const events = [];
  const answers = {
    permission: () => ({ state: 2 }),
    download: (m) => ({ cancel: false, path: `C:\\Downloads\\${m.name}`, file: join(dir, m.name) }),
  };
  const socket = connect(relay.port, '127.0.0.1');
  await new Promise((r) => socket.once('connect', r));
  const wire = new Wire(socket, (m) => {
    events.push(m);
    if (m.t === 'navigation-starting') wire.answer(m, { cancel: !m.url.startsWith(`${ORIGIN}/`) });
    else if (m.t === 'resource') {
      const path = new URL(m.url).pathname;
      const body = { '/page.js': PAGE_SCRIPT, '/form.html': FORM, '/form.js': FORM_SCRIPT }[path] ?? PAGE;
      wire.answer(m, {
        status: 200, reason: 'OK',
        headers: `Content-Type: ${path.endsWith('.js') ? 'text/javascript' : 'text/html'}\r\n` +
          "Content-Security-Policy: default-src 'self'; connect-src http://127.0.0.1:*\r\n",
      }, Buffer.from(body));
    } else if (answers[m.t]) wire.answer(m, answers[m.t](m));
    else if (m.id) wire.answer(m);
  }, 'runtime');
  await wire.request({ t: 'hello', dataFolder: join(dir, 'data'), language: 'fr' });
  await wire.request({ t: 'controller' });
  wire.send({ t: 'filter', uri: `${ORIGIN}/*`, context: 0 });
  for (const source of ["window.order = ['premier'];", "window.order.push('second');"]) {
    await wire.request({ t: 'script', source });
  }
  return { wire, events, answers, view: await relay.view(0) };
}

const seen = (view) => view.page.evaluate(() => window.seen);
const reported = (t) => runtime.events.filter((m) => m.t === t);

async function load(path) {
  const { wire, view } = runtime;
  const documents = reported('content-loading').length;
  wire.send({ t: 'navigate', url: `${ORIGIN}${path}` });
  await waitFor(() => reported('content-loading').length > documents, { what: `the document ${path}` });
  await view.page.waitForFunction(() => window.seen);
}

test('the page comes from the host\'s answers, after the scripts in their order; messages go both ways with the document\'s address', async () => {
  const { wire, view } = runtime;
  await load('/index.html');
  assert.deepEqual(reported('navigation-starting').map((m) => m.url), [`${ORIGIN}/index.html`]);
  assert.deepEqual(reported('resource').map((m) => [m.url, m.context]), [[`${ORIGIN}/index.html`, 1], [`${ORIGIN}/page.js`, 6]]);
  assert.equal(reported('content-loading')[0].navigation, reported('navigation-starting')[0].navigation);
  assert.deepEqual((await seen(view)).order, ['premier', 'second', 'page']);

  await waitFor(() => reported('message').length === 2, { what: 'the messages' });
  assert.deepEqual(reported('message').map(({ url, json, text }) => ({ url, json, text })), [
    { url: `${ORIGIN}/index.html`, json: '"bonjour"', text: 'bonjour' },
    { url: `${ORIGIN}/index.html`, json: '{"a":1}', text: undefined },
  ]);
  wire.send({ t: 'post', json: '{"b":[2]}' });
  wire.send({ t: 'post', json: '"texte"', text: 'texte' });
  await view.page.waitForFunction(() => window.seen.got.length === 2);
  assert.deepEqual((await seen(view)).got, [{ b: [2] }, 'texte']);

  // A move within the document changes the address only; what follows
  // carries the new one.
  await view.page.evaluate(() => { location.hash = 'plus-bas'; chrome.webview.postMessage('ici'); });
  await waitFor(() => reported('message').length === 3, { what: 'the third message' });
  assert.deepEqual(reported('source').map((m) => m.url), [`${ORIGIN}/index.html#plus-bas`]);
  assert.equal(reported('message')[2].url, `${ORIGIN}/index.html#plus-bas`);
  assert.equal(reported('content-loading').length, 1);

  // Leaving the origin: the host cancels and the page stays.
  await view.page.evaluate(() => { location.href = 'https://elsewhere.test/'; });
  await waitFor(() => reported('navigation-starting').length === 2, { what: 'the second navigation' });
  await view.page.waitForTimeout(300);
  assert.equal(view.page.url(), `${ORIGIN}/index.html#plus-bas`);
  assert.deepEqual(relay.violations().map((v) => [v.url, v.directive, v.blocked]),
    [[`${ORIGIN}/index.html`, 'script-src-elem', 'inline']]);
});

test('visibility and focus are what the host sets; a new document starts as the host left it', async () => {
  const { wire, view } = runtime;
  await load('/index.html?again');
  assert.equal((await seen(view)).hidden, false);
  wire.send({ t: 'focus', value: true });
  wire.send({ t: 'visible', value: false });
  wire.send({ t: 'focus', value: false });
  await view.page.waitForFunction(() => window.seen.events.length === 3);
  assert.deepEqual((await seen(view)).events, ['focus', 'hidden', 'blur']);
  assert.equal(await view.page.evaluate(() => document.hasFocus()), false);

  await load('/index.html?hidden');
  assert.equal((await seen(view)).hidden, true);
  wire.send({ t: 'visible', value: true });
  await view.page.waitForFunction(() => !document.hidden && window.seen.events.includes('visible'));
});

test('a download is saved where the host says; media permissions name the asking origin; the renderer\'s end is reported', async () => {
  const { wire, view, answers } = runtime;
  await view.page.evaluate(() => {
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob(['des octets']));
    a.download = 'notes.txt';
    document.body.append(a);
    a.click();
  });
  await waitFor(() => reported('download-state').length, { what: 'the download' });
  assert.equal(reported('download')[0].name, 'notes.txt');
  assert.deepEqual(reported('download-state').map((m) => m.state), ['completed']);
  assert.equal(readFileSync(join(dir, 'notes.txt'), 'utf8'), 'des octets');

  answers.permission = (m) => ({ state: m.kind === 1 ? 1 : 2 });
  const asked = await view.page.evaluate(() => Promise.all([{ audio: true }, { video: true }].map((c) =>
    navigator.mediaDevices.getUserMedia(c).then((s) => s.getTracks().map((t) => t.kind).join(), (e) => e.name))));
  assert.deepEqual(asked, ['audio', 'NotAllowedError']);
  assert.deepEqual(reported('permission').map((m) => [m.url, m.kind]), [[ORIGIN, 1], [ORIGIN, 2]]);

  view.crashRenderer();
  await waitFor(() => reported('process-failed').length, { what: 'the renderer\'s end' });
  assert.deepEqual(reported('process-failed').map((m) => m.kind), [1]);
  // The host loads the page again: a new renderer, the scripts again, and
  // the loopback still within reach.
  await load('/index.html');
  assert.deepEqual((await seen(view)).order, ['premier', 'second', 'page']);
  assert.equal(await view.page.evaluate((port) => fetch(`http://127.0.0.1:${port}/`).then((r) => r.text(), (e) => e.name),
    loopback.address().port), 'ici');
});

// The colour of one pixel of the page as the engine draws it.
async function pixelAt(page, x, y) {
  const png = await page.screenshot({ clip: { x, y, width: 1, height: 1 } });
  const idat = [];
  for (let o = 8; o < png.length;) {
    const len = png.readUInt32BE(o);
    if (png.toString('latin1', o + 4, o + 8) === 'IDAT') idat.push(png.subarray(o + 8, o + 8 + len));
    o += 12 + len;
  }
  // One pixel: whatever the row's filter, the bytes stored are the colour.
  const row = inflateSync(Buffer.concat(idat));
  return [row[1], row[2], row[3]].join();
}

test('the controller\'s default background is drawn under a page without its own', async () => {
  const { wire, view } = runtime;
  await load('/index.html?fond');
  assert.equal(await pixelAt(view.page, 300, 300), '255,255,255', 'the engine\'s white by default');
  wire.send({ t: 'background', color: { a: 255, r: 19, g: 19, b: 21 } });
  await waitFor(async () => (await pixelAt(view.page, 300, 300)) === '19,19,21', { what: 'the page on #131315' });
});

// The runtime's input, as the program's window hands it over.
const press = (wire, x, y) => {
  for (const type of ['mousePressed', 'mouseReleased']) {
    wire.send({ t: 'input', kind: 'mouse', type, x, y, button: 'left', clicks: 1, modifiers: 0 });
  }
};
// A paste's key-down carries the runtime's clipboard.
const keys = (wire, vk, key, modifiers, paste) => {
  wire.send({ t: 'input', kind: 'key', type: 'rawKeyDown', vk, key, modifiers, ...(paste === undefined ? {} : { paste }) });
  wire.send({ t: 'input', kind: 'key', type: 'keyUp', vk, key, modifiers });
};
const middle = async (page, selector) => {
  const box = await page.locator(selector).boundingBox();
  return [Math.round(box.x + box.width / 2), Math.round(box.y + box.height / 2)];
};

test('a select\'s options and a file field\'s chooser are shown by the runtime; the clipboard is the runtime\'s both ways', async () => {
  const { wire, view, answers } = runtime;
  await load('/form.html');
  const { page } = view;

  // The options as the runtime shows them (the hidden one left out), and
  // the pick made as the engine makes it.
  answers.select = () => ({ index: 4 });
  press(wire, ...await middle(page, '#s'));
  await waitFor(() => reported('select').length, { what: 'the options' });
  const [asked] = reported('select');
  assert.deepEqual(asked.options, [
    { label: 'un', group: false, disabled: false }, { label: 'groupe', group: true, disabled: false },
    { label: 'deux', group: false, disabled: false }, { label: 'trois', group: false, disabled: true },
    { label: 'quatre', group: false, disabled: false },
  ]);
  assert.equal(asked.current, 0);
  const box = await page.locator('#s').boundingBox();
  assert.deepEqual([asked.x, asked.y, asked.width, asked.height], [box.x, box.y, box.width, box.height].map(Math.round));
  await page.waitForFunction(() => window.seen.events.length === 2);
  assert.deepEqual((await seen(view)).events, ['input:quatre', 'change:quatre']);
  // From the keys too; dismissed, nothing changes.
  answers.select = () => ({ index: -1 });
  keys(wire, 115, 'F4', 0);
  await waitFor(() => reported('select').length === 2, { what: 'the options again' });
  assert.equal(reported('select')[1].current, 4);

  // The file chosen in the runtime's chooser, read from its Linux path.
  writeFileSync(join(dir, 'pièce jointe.txt'), 'le contenu');
  answers['file-chooser'] = () => ({ files: [join(dir, 'pièce jointe.txt')] });
  press(wire, ...await middle(page, '#f'));
  await page.waitForFunction(() => window.seen.events.includes('change:pièce jointe.txt'));
  assert.deepEqual(reported('file-chooser').map((m) => m.multiple), [false]);
  assert.equal(await page.evaluate(() => document.getElementById('f').files[0].text()), 'le contenu');

  // A paste carries the runtime's clipboard; a copy hands it the text.
  press(wire, ...await middle(page, '#t'));
  keys(wire, 86, 'v', 2, 'collé 😀');
  await page.waitForFunction(() => document.getElementById('t').value === 'collé 😀');
  await page.evaluate(() => document.getElementById('t').select());
  keys(wire, 67, 'c', 2);
  await waitFor(() => reported('clipboard').length, { what: 'the copy' });
  assert.deepEqual(reported('clipboard').map((m) => m.text), ['collé 😀']);
  // With nothing selected a copy or a cut writes nothing (the engine
  // raises its event all the same): the runtime's clipboard keeps what it
  // holds. A page that takes the copy over writes its own text.
  await page.evaluate(() => {
    window.seen.clipboard = 0;
    for (const type of ['copy', 'cut']) document.addEventListener(type, () => window.seen.clipboard++);
    document.getElementById('t').setSelectionRange(2, 2);
  });
  keys(wire, 67, 'c', 2);
  keys(wire, 88, 'x', 2);
  await page.waitForFunction(() => window.seen.clipboard === 2);
  await page.evaluate(() => document.addEventListener('copy', (e) => {
    e.preventDefault();
    e.clipboardData.setData('text/plain', 'de la page');
  }, { once: true }));
  keys(wire, 67, 'c', 2);
  await waitFor(() => reported('clipboard').length === 2, { what: 'the page\'s copy' });
  assert.deepEqual(reported('clipboard').map((m) => m.text), ['collé 😀', 'de la page']);
  assert.equal(await page.inputValue('#t'), 'collé 😀', 'no cut without a selection');
  // Reading the clipboard is the host's to allow, as a permission.
  answers.permission = () => ({ state: 2 });
  assert.equal(await page.evaluate(() => navigator.clipboard.readText().catch((e) => e.name)), 'NotAllowedError');
  assert.deepEqual(reported('permission').at(-1).kind, 6);
  wire.close();
});
