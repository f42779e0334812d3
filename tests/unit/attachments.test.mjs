// The attachment cache's order, eviction and release, and what an upload
// checks and yields, without a page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createFileCache } from '../../page/features/attachments/cache.js';
import { fits, tooLargeText, fileMeta, senderAttachment, readAnswer } from '../../page/features/attachments/meta.js';

const tick = () => new Promise((r) => setTimeout(r, 0));

function deferred() {
  let resolve, reject;
  const promise = new Promise((a, b) => { resolve = a; reject = b; });
  return { promise, resolve, reject };
}

test('cache: first in first out, lookups do not refresh, evicted addresses released once resolved', async () => {
  const revoked = [];
  const cache = createFileCache({ limit: 3, revoke: (u) => revoked.push(u) });
  const late = deferred();
  cache.cacheFile('a', late.promise);
  cache.cacheFile('b', Promise.resolve('blob:b'));
  cache.cacheFile('c', Promise.resolve('blob:c'));
  assert.ok(cache.get('a'));            // a lookup does not move "a"
  cache.cacheFile('d', Promise.resolve('blob:d'));
  assert.equal(cache.has('a'), false);
  assert.deepEqual([cache.has('b'), cache.has('c'), cache.has('d')], [true, true, true]);
  await tick();
  assert.deepEqual(revoked, []);        // "a" is still on its way
  late.resolve('blob:a');
  await tick();
  assert.deepEqual(revoked, ['blob:a']);
  cache.cacheFile('e', Promise.resolve('blob:e'));
  await tick();
  assert.deepEqual(revoked, ['blob:a', 'blob:b']);
});

test('cache: a failed entry leaves (nothing to release) unless replaced meanwhile', async () => {
  const revoked = [];
  const cache = createFileCache({ limit: 2, revoke: (u) => revoked.push(u) });
  const first = deferred();
  cache.cacheFile('x', first.promise).catch(() => {});
  const second = Promise.resolve('blob:x2');
  cache.cacheFile('x', second);
  first.reject(new Error('404'));
  await tick();
  assert.equal(cache.get('x'), second);
  const bad = Promise.reject(new Error('404'));
  bad.catch(() => {});
  cache.cacheFile('y', bad);
  await tick();
  assert.equal(cache.has('y'), false);
  // a failed entry that is evicted needs nothing released
  const slow = deferred();
  cache.cacheFile('z', slow.promise).catch(() => {});
  cache.cacheFile('w', Promise.resolve('blob:w'));
  cache.cacheFile('v', Promise.resolve('blob:v'));
  slow.reject(new Error('gone'));
  await tick();
  assert.deepEqual(revoked, ['blob:x2']);   // "x" evicted; "z" failed: nothing
});

test('cache: clear releases every address, those still downloading once they arrive', async () => {
  const revoked = [];
  const cache = createFileCache({ revoke: (u) => revoked.push(u) });
  const late = deferred();
  cache.cacheFile('a', Promise.resolve('blob:a'));
  cache.cacheFile('b', late.promise);
  cache.clear();
  assert.equal(cache.size, 0);
  await tick();
  assert.deepEqual(revoked, ['blob:a']);
  late.resolve('blob:b');
  await tick();
  assert.deepEqual(revoked, ['blob:a', 'blob:b']);
});

test('upload size check counts the 16-byte tag; the limit reads in French', () => {
  const MiB10 = 10 * 1024 * 1024;
  assert.equal(fits(MiB10 - 16, MiB10), true);
  assert.equal(fits(MiB10 - 15, MiB10), false);
  assert.equal(tooLargeText(MiB10), 'Ce fichier est trop lourd (10,0 Mo au maximum).');
});

test('FileMeta and the sender’s AttachmentInfo', () => {
  const sealed = { k: 'K'.repeat(43), iv: 'I'.repeat(16) };
  assert.deepEqual(fileMeta({ name: '', type: '', size: 5 }, sealed, null),
    { k: sealed.k, iv: sealed.iv, n: 'fichier', m: 'application/octet-stream', s: 5 });
  const meta = fileMeta({ name: 'chat.png', type: 'image/png', size: 9 }, sealed, { width: 3, height: 2 });
  assert.deepEqual(meta, { k: sealed.k, iv: sealed.iv, n: 'chat.png', m: 'image/png', s: 9, w: 3, h: 2 });
  assert.deepEqual(senderAttachment('id1', fileMeta({ name: 'a.txt', type: 'text/plain', size: 1 }, sealed, null)),
    { id: 'id1', name: 'a.txt', mime: 'text/plain', size: 1, width: null, height: null, key: sealed.k, iv: sealed.iv });
});

test('the server’s answer to an upload', () => {
  const cases = [
    [200, '{"attachment":{"id":"abc","size":20}}', { id: 'abc' }],
    [200, '', { error: 'L’envoi du fichier a échoué.' }],
    [200, '{"attachment":{}}', { error: 'L’envoi du fichier a échoué.' }],
    [200, '{"ok":true}', { error: 'L’envoi du fichier a échoué.' }],
    [201, '{"attachment":{"id":"abc"}}', { error: 'L’envoi du fichier a échoué.' }],
    [413, '{"error":"Ce fichier est trop lourd."}', { error: 'Ce fichier est trop lourd.' }],
    [502, '<html>bad gateway</html>', { error: 'L’envoi du fichier a échoué.' }],
    [400, '{"error":""}', { error: 'L’envoi du fichier a échoué.' }],
  ];
  for (const [status, body, want] of cases) assert.deepEqual(readAnswer(status, body), want, `${status} ${body}`);
});

test('the clipboard\'s picture, when a paste shows nothing: only a picture without text beside it', async (t) => {
  const had = Object.getOwnPropertyDescriptor(globalThis, 'navigator');
  const useNavigator = (value) => Object.defineProperty(globalThis, 'navigator', { value, configurable: true, writable: true });
  t.after(() => (had ? Object.defineProperty(globalThis, 'navigator', had) : delete globalThis.navigator));
  const { clipboardPicture } = await import('../../page/features/attachments/clipboard.js');
  const item = (blobs) => ({ types: Object.keys(blobs), getType: async (type) => new Blob([blobs[type]], { type }) });
  const cases = [
    { name: 'a picture', items: [item({ 'image/png': 'png' })], want: ['image.png', 'image/png', 'png'] },
    { name: 'text only', items: [item({ 'text/plain': 'bonjour' })], want: null },
    // A spreadsheet's cells offer their text and a picture of them: the
    // text is what the paste inserted.
    { name: 'text beside a picture', items: [item({ 'text/plain': 'a\tb', 'image/png': 'png' })], want: null },
    { name: 'a picture with its markup', items: [item({ 'text/html': '<img>', 'image/png': 'png' })], want: ['image.png', 'image/png', 'png'] },
    { name: 'nothing', items: [], want: null },
    { name: 'refused', items: new Error('NotAllowedError'), want: null },
  ];
  for (const c of cases) {
    const read = async () => { if (c.items instanceof Error) throw c.items; return c.items; };
    useNavigator({ clipboard: { read } });
    const file = await clipboardPicture();
    assert.deepEqual(file && [file.name, file.type, await file.text()], c.want, c.name);
  }
  useNavigator({});
  assert.equal(await clipboardPicture(), null, 'an engine without clipboard reading');
});
