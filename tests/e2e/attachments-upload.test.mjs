// Attachments on their way out: progress under a slow network, a second
// file, a room change and a lost link during an upload, the server's
// refusals, the size limit, dropping and pasting files, and a round trip to
// another member whose picture decodes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, writeFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setup, PNG, sleep } from './attachments-harness.mjs';
import * as Q from '../../dist/crypto.js';

let w, d, bob, room, other;
before(async () => {
  w = await setup();
  room = w.srv.addChannel({ kind: 'text', name: 'g' });
  other = w.srv.addChannel({ kind: 'text', name: 'h' });
  d = await w.device('alice');
  // known to alice from her ready frame, so her room key is sealed for him
  bob = await w.device('bob');
  await d.page.reload();
  await d.page.waitForFunction(() => window.__t && window.__t.S.connected);
});
after(() => w?.close());

const pick = (page, name, buffer, mimeType = 'application/octet-stream') => page.setInputFiles('#file', { name, mimeType, buffer });
const upload = (page = d.page) => page.evaluate(() => {
  const u = window.__t.S.upload;
  return u && { name: u.file.name, done: u.done, attachment: u.attachment, meta: u.meta, kept: u.kept, preview: u.preview };
});
const toasts = (page = d.page) => page.evaluate(() => [...document.querySelectorAll('#toasts .toast')].map((t) => t.textContent));
const waitToast = (text, page = d.page) => page.waitForFunction((x) => [...document.querySelectorAll('#toasts .toast')].some((t) => t.textContent === x), text);
const clearToasts = (page = d.page) => page.evaluate(() => document.getElementById('toasts').replaceChildren());
const stored = () => w.control.uploads();
const storedSizes = () => stored().map((u) => u.size);
const barShown = (page = d.page) => page.evaluate(() => !document.getElementById('upload-preview').hidden);

async function throttle(page, bytesPerSecond) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: bytesPerSecond });
  return async () => {
    await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
    await cdp.detach();
  };
}

// Records every progress value the bar shows.
const watchProgress = (page = d.page) => page.evaluate(() => {
  window.__p = [];
  const bar = document.getElementById('upload-preview');
  new MutationObserver(() => {
    const i = bar.querySelector('.progress > i');
    const v = i && i.style.getPropertyValue('--p');
    if (v !== '' && v !== null && v !== undefined && window.__p[window.__p.length - 1] !== Number(v)) window.__p.push(Number(v));
  }).observe(bar, { subtree: true, attributes: true, attributeFilter: ['style'], childList: true });
});

test('progress rises under a slow network; the server stores n + 16 bytes of ciphertext; the bar then reads ready', async () => {
  const unthrottle = await throttle(d.page, 150_000);
  try {
    await watchProgress();
    const bytes = Buffer.alloc(450_000, 7);
    await pick(d.page, 'gros.bin', bytes);
    await d.page.waitForFunction(() => window.__t.S.upload && window.__t.S.upload.done, null, { timeout: 20000 });
    const values = await d.page.evaluate(() => window.__p);
    const rising = values.filter((v, i) => i === 0 || v > values[i - 1]);
    assert.deepEqual(rising, values, `never falls: ${values}`);
    assert.ok(values.filter((v) => v > 0 && v <= 100).length >= 3, `at least three steps: ${values}`);
    const u = await upload();
    const [s] = stored().filter((x) => x.id === u.attachment.id);
    assert.equal(s.size, bytes.length + 16);
    assert.notDeepEqual(s.bytes.subarray(0, 64), bytes.subarray(0, 64));
    assert.deepEqual(Buffer.from(await Q.decryptFile(s.bytes, u.meta.k, u.meta.iv)), bytes);
    assert.deepEqual(u.meta, { k: u.meta.k, iv: u.meta.iv, n: 'gros.bin', m: 'application/octet-stream', s: bytes.length });
    assert.equal(await d.page.locator('#upload-preview .info span').textContent(), '439 Ko, prêt à envoyer');
    // the local copy serves as the cache entry of the new id
    assert.equal(await d.page.evaluate((id) => window.__t.cache.has(id), u.attachment.id), true);
    assert.equal(await d.page.evaluate(() => document.activeElement.id), 'input');
  } finally {
    await unthrottle();
  }
});

test('a second file aborts the first; a room change aborts; a lost link does not', async () => {
  const unthrottle = await throttle(d.page, 100_000);
  try {
    const before = stored().length;
    await pick(d.page, 'premier.bin', Buffer.alloc(400_000, 1));
    await d.page.waitForFunction(() => window.__t.S.upload && window.__t.S.upload.xhr);
    await pick(d.page, 'second.bin', Buffer.alloc(2000, 2));
    await d.page.waitForFunction(() => window.__t.S.upload && window.__t.S.upload.done);
    assert.equal((await upload()).name, 'second.bin');
    await sleep(300);
    assert.deepEqual(await toasts(), []);   // an abort reports nothing
    assert.deepEqual(storedSizes().slice(before), [2016]);

    // leaving the room while it uploads
    await pick(d.page, 'trois.bin', Buffer.alloc(400_000, 3));
    await d.page.waitForFunction(() => window.__t.S.upload && window.__t.S.upload.xhr);
    await d.page.click(`[data-channel="${other.id}"]`);
    await d.page.waitForFunction((id) => window.__t.S.current === id, other.id);
    assert.equal(await upload(), null);
    assert.equal(await barShown(), false);
    await sleep(500);
    assert.deepEqual(storedSizes().slice(before), [2016]);
    assert.deepEqual(await toasts(), []);

    // the WebSocket drops and comes back meanwhile
    await pick(d.page, 'quatre.bin', Buffer.alloc(200_000, 4));
    await d.page.waitForFunction(() => window.__t.S.upload && window.__t.S.upload.xhr);
    w.control.closeUser('alice', 1012);
    await d.page.waitForFunction(() => !window.__t.S.connected);
    await d.page.waitForFunction(() => window.__t.S.upload && window.__t.S.upload.done, null, { timeout: 20000 });
    assert.equal((await upload()).name, 'quatre.bin');
    assert.deepEqual(await toasts(), []);
  } finally {
    await unthrottle();
  }
  await d.page.waitForFunction(() => window.__t.S.connected);
});

test('refusals: the server’s text, an empty success, a dropped connection; text and earlier state untouched', async () => {
  await d.page.fill('#input', 'garde ce texte');
  const cases = [
    [() => w.control.uploadLimit(100), 'Ce fichier est trop lourd.'],
    [() => w.control.fail('/api/upload', { status: 200, raw: '' }, { times: 1 }), 'L’envoi du fichier a échoué.'],
    [() => w.control.fail('/api/upload', { status: 500, raw: 'oops' }, { times: 1 }), 'L’envoi du fichier a échoué.'],
    // (not limited to once: the browser may retry on a reused connection)
    [() => w.control.fail('/api/upload', { refuse: true }), 'L’envoi du fichier a échoué. Vérifie ta connexion.'],
  ];
  for (const [arrange, text] of cases) {
    arrange();
    await clearToasts();
    await pick(d.page, 'refusé.bin', Buffer.alloc(1000, 5));
    await waitToast(text);
    await d.page.waitForFunction(() => window.__t.S.upload === null);
    assert.deepEqual(await toasts(), [text]);
    assert.equal(await barShown(), false);
    assert.equal(await d.page.inputValue('#input'), 'garde ce texte');
    w.control.uploadLimit(10 * 1024 * 1024);
    w.control.clearFailure('/api/upload');
  }
  await d.page.fill('#input', '');
});

test('the 10 MiB limit counts the tag: one byte over is refused locally and keeps the earlier upload', async () => {
  const limit = await d.page.evaluate(() => window.__t.S.maxUpload);
  assert.equal(limit, 10 * 1024 * 1024);
  await pick(d.page, 'juste.bin', Buffer.alloc(limit - 16, 6));
  await d.page.waitForFunction(() => window.__t.S.upload && window.__t.S.upload.done, null, { timeout: 20000 });
  const n = stored().length;
  await clearToasts();
  await pick(d.page, 'trop.bin', Buffer.alloc(limit - 15, 6));
  await waitToast('Ce fichier est trop lourd (10,0 Mo au maximum).');
  assert.equal((await upload()).name, 'juste.bin');
  assert.equal(stored().length, n);
  assert.equal(stored()[n - 1].size, limit);
});

test('dropping three files uploads the first; dragging text shows no drop zone', async () => {
  const dir = await mkdtemp(join(tmpdir(), 'ostrel-drop-'));
  try {
    const paths = [];
    for (const [i, name] of ['un.txt', 'deux.txt', 'trois.txt'].entries()) {
      const p = join(dir, name);
      await writeFile(p, `fichier ${i + 1}`);
      paths.push(p);
    }
    const cdp = await d.context.newCDPSession(d.page);
    const box = await d.page.locator('#chat').boundingBox();
    const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    const zone = () => d.page.evaluate(() => !document.getElementById('drop-zone').hidden);

    const n = stored().length;
    const files = { items: [], files: paths, dragOperationsMask: 1 };
    await cdp.send('Input.dispatchDragEvent', { type: 'dragEnter', ...at, data: files });
    await cdp.send('Input.dispatchDragEvent', { type: 'dragOver', ...at, data: files });
    assert.equal(await zone(), true);
    await cdp.send('Input.dispatchDragEvent', { type: 'drop', ...at, data: files });
    assert.equal(await zone(), false);
    await d.page.waitForFunction(() => window.__t.S.upload && window.__t.S.upload.done);
    assert.equal((await upload()).name, 'un.txt');
    assert.deepEqual(storedSizes().slice(n), ['fichier 1'.length + 16]);

    const text = { items: [{ mimeType: 'text/plain', data: 'du texte' }], dragOperationsMask: 1 };
    await cdp.send('Input.dispatchDragEvent', { type: 'dragEnter', ...at, data: text });
    await cdp.send('Input.dispatchDragEvent', { type: 'dragOver', ...at, data: text });
    assert.equal(await zone(), false);
    await cdp.send('Input.dispatchDragEvent', { type: 'dragCancel', ...at, data: text });
    await cdp.detach();
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
});

test('pasting a file starts its upload and inserts no text; pasting text goes on', async () => {
  await d.page.fill('#input', 'avant');
  const result = await d.page.evaluate(async () => {
    const input = document.getElementById('input');
    const withFile = new DataTransfer();
    withFile.items.add(new File(['collé'], 'collé.txt', { type: 'text/plain' }));
    const fileEvent = new ClipboardEvent('paste', { clipboardData: withFile, bubbles: true, cancelable: true });
    input.dispatchEvent(fileEvent);
    const withText = new DataTransfer();
    withText.setData('text/plain', 'texte');
    const textEvent = new ClipboardEvent('paste', { clipboardData: withText, bubbles: true, cancelable: true });
    input.dispatchEvent(textEvent);
    return { file: fileEvent.defaultPrevented, text: textEvent.defaultPrevented };
  });
  assert.deepEqual(result, { file: true, text: false });
  await d.page.waitForFunction(() => window.__t.S.upload && window.__t.S.upload.done);
  assert.equal((await upload()).name, 'collé.txt');
  assert.equal(await d.page.inputValue('#input'), 'avant');
  await d.page.fill('#input', '');
});

test('a picture sent to another member: preview, dimensions, and the receiver’s copy decodes', async () => {
  d.problems.length = 0; // earlier refusals logged their statuses
  await d.page.click(`[data-channel="${room.id}"]`);
  await d.page.waitForFunction((id) => window.__t.S.current === id, room.id);
  await pick(d.page, 'point.png', PNG, 'image/png');
  await d.page.waitForFunction(() => window.__t.S.upload && window.__t.S.upload.done);
  const u = await upload();
  assert.match(u.preview, /^blob:/);
  assert.equal(await d.page.locator('#upload-preview img').getAttribute('src'), u.preview);
  assert.deepEqual([u.meta.w, u.meta.h, u.meta.m, u.attachment.width], [3, 2, 'image/png', 3]);
  const [s] = stored().filter((x) => x.id === u.attachment.id);
  assert.equal(s.size, PNG.length + 16);
  assert.equal(s.bytes.includes(PNG.subarray(0, 8)), false);
  // the sender's own copy shows without a download
  await d.page.evaluate((a) => window.__t.show([a]), u.attachment);
  await d.page.waitForFunction(() => window.__t.state()[0].w === 3);
  assert.equal(w.downloads(u.attachment.id), 0);

  // sent alone through the composer: the upload is handed over, its local
  // copy stays the cache entry, and the sender's row shows it undownloaded
  const fetched = [];
  d.page.on('request', (r) => { if (r.url().includes('/uploads/')) fetched.push(r.url()); });
  await d.page.click('#send');
  await d.page.waitForFunction(() => window.__t.S.upload === null && window.__t.S.pending.size === 0);
  assert.equal(await d.page.evaluate((id) => window.__t.cache.has(id), u.attachment.id), true);
  await d.page.waitForFunction(() => [...document.querySelectorAll('#messages .attachment img')].some((i) => i.naturalWidth === 3));
  assert.deepEqual(fetched, []);
  // the receiver's row shows the decrypted picture
  await bob.page.waitForFunction(() => [...document.querySelectorAll('#messages .attachment img')].some((i) => i.naturalWidth === 3));
  const got = await bob.page.evaluate((id) => window.__t.getBox(id).list.find((m) => m.attachment).attachment, room.id);
  assert.deepEqual([got.id, got.name, got.width, got.height], [u.attachment.id, 'point.png', 3, 2]);
  assert.equal(w.downloads(u.attachment.id), 1);
  assert.deepEqual([...d.problems, ...bob.problems], []);
});

test('choosing a file during an edit ends the edit and puts the earlier text back', async () => {
  await d.page.evaluate(() => {
    const { S } = window.__t;
    S.editing = 12345;
    S.draftBeforeEdit = 'brouillon';
    document.getElementById('input').value = 'texte modifié';
  });
  await pick(d.page, 'pendant.txt', Buffer.from('x'));
  await d.page.waitForFunction(() => window.__t.S.upload && window.__t.S.upload.done);
  assert.equal(await d.page.evaluate(() => window.__t.S.editing), null);
  assert.equal(await d.page.inputValue('#input'), 'brouillon');
});

test('an unreadable file reads as such; a file removed while it is read sends nothing', async () => {
  await clearToasts();
  const n = w.control.requests('/api/upload').length;
  await d.page.evaluate(() => {
    const f = new File(['x'], 'illisible.txt', { type: 'text/plain' });
    f.arrayBuffer = () => Promise.reject(new DOMException('gone', 'NotReadableError'));
    window.__t.startUpload(f);
  });
  await waitToast('Impossible de lire ce fichier.');
  assert.equal(await upload(), null);

  await clearToasts();
  await d.page.evaluate(() => {
    const f = new File(['lent'], 'lent.txt', { type: 'text/plain' });
    const real = f.arrayBuffer.bind(f);
    f.arrayBuffer = () => new Promise((r) => { window.__release = () => r(real()); });
    window.__t.startUpload(f);
  });
  await d.page.waitForFunction(() => window.__release);
  await d.page.click('#upload-preview button[aria-label="Retirer le fichier"]');
  assert.equal(await barShown(), false);
  await d.page.evaluate(() => window.__release());
  await sleep(300);
  assert.equal(await upload(), null);
  assert.equal(w.control.requests('/api/upload').length, n);
  assert.deepEqual(await toasts(), []);
});
