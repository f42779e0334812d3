// Attachments in real message rows: a simulated member sends pictures and a
// file; the rows ask the attachments feature for them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { setup, PNG } from './attachments-harness.mjs';
import { addBot, Bot } from '../support/bot.mjs';

let w, d, ana, room, keyId;
before(async () => {
  w = await setup();
  room = w.srv.addChannel({ kind: 'text', name: 'g' });
  const acc = await addBot(w.server, 'ana');
  d = await w.device('alice');
  ana = await new Bot(w.server.url, acc).connect();
  keyId = await ana.newKey(room.id, [{ id: acc.id, publicKey: acc.publicKey }, { id: d.id, publicKey: d.publicKey }]);
});
after(async () => {
  ana?.close();
  await w?.close();
});

const rows = () => d.page.evaluate(() => [...document.querySelectorAll('#messages .attachment')].map((b) => {
  const img = b.querySelector('img');
  return { broken: b.classList.contains('broken'), w: img ? img.naturalWidth : null };
}));

test('two messages with one picture: one download, both rows decode it', async () => {
  const file = await ana.upload(PNG, { name: 'point.png', mime: 'image/png', width: 3, height: 2 });
  await ana.say(room.id, keyId, 'une', { file });
  await ana.say(room.id, keyId, 'deux', { file });
  await d.page.waitForFunction(() => {
    const imgs = [...document.querySelectorAll('#messages .attachment img')];
    return imgs.length === 2 && imgs.every((i) => i.naturalWidth === 3);
  });
  assert.deepEqual(await rows(), [{ broken: false, w: 3 }, { broken: false, w: 3 }]);
  assert.equal(w.downloads(file.id), 1);
});

test('a file card’s click saves the plaintext under its name', async () => {
  const text = Buffer.from('compte rendu\n');
  const file = await ana.upload(text, { name: 'compte rendu.txt', mime: 'text/plain' });
  await ana.say(room.id, keyId, '', { file });
  const card = d.page.locator('#messages .file-card').last();
  await card.waitFor();
  const [download] = await Promise.all([d.page.waitForEvent('download'), card.click()]);
  assert.equal(download.suggestedFilename(), 'compte rendu.txt');
  assert.deepEqual(await readFile(await download.path()), text);
  assert.deepEqual(d.problems, []);
});
