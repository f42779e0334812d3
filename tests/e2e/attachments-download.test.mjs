// Attachments on their way in: shared downloads, lazy fetching near the
// view, failures and their retry, the 80-address cache, logout, and saving
// a file card's plaintext.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { setup, PNG } from './attachments-harness.mjs';

let w, d;
before(async () => {
  w = await setup();
  d = await w.device('alice');
});
after(() => w?.close());

const show = (list, opts) => d.page.evaluate(([l, o]) => window.__t.show(l, o), [list, opts]);
const state = () => d.page.evaluate(() => window.__t.state());
const waitShown = (n) => d.page.waitForFunction((k) => window.__t.state().filter((s) => s.src || s.broken).length >= k, n);

test('two containers of one attachment share one download; a redraw shows it at once', async () => {
  const a = await w.stored(d.id, PNG);
  await show([a, a]);
  await d.page.waitForFunction(() => window.__t.state().every((x) => x.w > 0));
  const s = await state();
  assert.deepEqual(s.map((x) => [x.broken, x.w]), [[false, 3], [false, 3]]);
  assert.match(s[0].src, /^blob:/);
  assert.equal(w.downloads(a.id), 1);
  // drawn again: shown from the cache, with no request
  await show([a]);
  assert.equal((await state())[0].src, s[0].src);
  assert.equal(w.downloads(a.id), 1);
});

test('only pictures within 800 px of the view are fetched', async () => {
  const near = await w.stored(d.id, PNG);
  const far = await w.stored(d.id, PNG);
  await d.page.evaluate(() => { document.getElementById('scroller').scrollTop = 0; });
  const height = await d.page.evaluate(() => document.getElementById('scroller').clientHeight);
  assert.ok(height > 100, 'the message area has a size');
  // the far one starts 3000 px below the first
  await show([near, far], { gap: 3000 });
  await d.page.evaluate(() => { document.getElementById('scroller').scrollTop = 0; });
  await d.page.waitForFunction(() => window.__t.state()[0].w > 0);
  await d.page.waitForTimeout(300);
  assert.equal(w.downloads(far.id), 0);
  // Brings the far picture's top `by` px below the view's bottom edge, and
  // gives the observer a few frames to say so.
  const placeFar = (by) => d.page.evaluate(async (px) => {
    const sc = document.getElementById('scroller');
    const box = document.querySelectorAll('#t-rows .attachment')[1];
    sc.scrollTop += box.getBoundingClientRect().top - sc.getBoundingClientRect().bottom - px;
    for (let i = 0; i < 3; i += 1) await new Promise((r) => requestAnimationFrame(r));
    return box.getBoundingClientRect().top - sc.getBoundingClientRect().bottom;
  }, by);
  // just outside 800 px: still not fetched
  assert.ok(Math.abs((await placeFar(830)) - 830) <= 1);
  await d.page.waitForTimeout(300);
  assert.equal(w.downloads(far.id), 0);
  // just inside: fetched
  assert.ok(Math.abs((await placeFar(770)) - 770) <= 1);
  await d.page.waitForFunction(() => window.__t.state()[1].w > 0);
  assert.equal(w.downloads(far.id), 1);
});

test('404 and a wrong key show the container broken; the next drawing tries again', async () => {
  const missing = await w.stored(d.id, PNG);
  const wrongKey = { ...(await w.stored(d.id, PNG)), key: (await w.stored(d.id, PNG)).key };
  w.control.fail(`/uploads/${missing.id}`, { status: 404, body: { error: 'Fichier introuvable.' } }, { times: 1 });
  await show([missing, wrongKey]);
  await waitShown(2);
  assert.deepEqual((await state()).map((s) => s.broken), [true, true]);
  assert.equal(await d.page.evaluate((ids) => ids.map((i) => window.__t.cache.has(i)), [missing.id, wrongKey.id]).then(String), 'false,false');
  await show([missing, wrongKey]);
  await d.page.waitForFunction(() => { const [a, b] = window.__t.state(); return a.w > 0 && b.broken; });
  assert.equal(w.downloads(missing.id), 2);
  assert.equal(w.downloads(wrongKey.id), 2);
});

test('an attachment without a file key loads from the server address at once, even far away', async () => {
  await show([{ id: 'old/1 x', name: 'a.png', mime: 'image/png', size: 3 }], { gap: 5000 });
  const [s] = await state();
  assert.equal(s.src, `${w.server.url}/uploads/${encodeURIComponent('old/1 x')}`);
});

test('81 files keep 80 live addresses, the first evicted; none after logout', async () => {
  await d.page.evaluate(() => window.__t.show([]));
  const base = await d.page.evaluate(() => window.__t.live());
  const files = [];
  for (let i = 0; i < 81; i++) files.push(await w.stored(d.id, Buffer.from(`file ${i}`), { name: `f${i}.txt`, mime: 'text/plain' }));
  // the cache may already hold earlier tests' files: start from an empty one
  await d.page.evaluate(() => window.__t.cache.clear());
  await d.page.waitForFunction(() => window.__t.cache.size === 0);
  const start = await d.page.evaluate(() => window.__t.live());
  assert.ok(start <= base);
  // ten at a time, all near the view
  for (let i = 0; i < files.length; i += 10) {
    const chunk = files.slice(i, i + 10);
    await show(chunk);
    await waitShown(chunk.length);
  }
  await d.page.waitForFunction((n) => window.__t.live() === n, start + 80);
  assert.equal(await d.page.evaluate((id) => window.__t.cache.has(id), files[0].id), false);
  assert.equal(await d.page.evaluate((id) => window.__t.cache.has(id), files[80].id), true);
  // shown again, the first is downloaded again
  await show([files[0]]);
  await waitShown(1);
  assert.equal(w.downloads(files[0].id), 2);

  await d.page.evaluate(() => window.__t.ctx.session.logout());
  await d.page.waitForFunction(() => !document.getElementById('auth').hidden);
  await d.page.waitForFunction(() => window.__t.live() === 0 && window.__t.cache.size === 0);
});

test('a file card saves the plaintext under its name; a lost file reads as no longer available', async () => {
  const e = await w.device('bob');
  const text = Buffer.from('bonjour, fichier chiffré\n');
  const a = await w.stored(e.id, text, { name: 'notes de réunion.txt', mime: 'text/plain' });
  const [download] = await Promise.all([
    e.page.waitForEvent('download'),
    e.page.evaluate((x) => window.__t.ctx.events.emit('attachment:download', { attachment: x }), a),
  ]);
  assert.equal(download.suggestedFilename(), 'notes de réunion.txt');
  assert.deepEqual(await readFile(await download.path()), text);
  assert.equal(w.downloads(a.id), 1);

  const gone = { ...a, id: 'nothing-here' };
  await e.page.evaluate((x) => window.__t.ctx.events.emit('attachment:download', { attachment: x }), gone);
  await e.page.waitForFunction(() => [...document.querySelectorAll('#toasts .toast')].some((t) => t.textContent === 'Ce fichier n’est plus disponible.'));
  assert.deepEqual(e.problems.filter((p) => !/404/.test(p)), []);
});
