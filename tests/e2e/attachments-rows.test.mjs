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

test('a picture not yet in view leaves with its room and, back, loads once scrolled to', async () => {
  const other = w.srv.addChannel({ kind: 'text', name: 'autre' });
  w.control.push('alice', { t: 'channel', channel: { id: other.id, kind: 'text', name: 'autre', topic: '' } });
  await d.page.waitForFunction((id) => window.__t.S.channels.has(id), other.id);
  const open = async (id) => {
    await d.page.evaluate((channelId) => window.__t.ctx.events.emit('room:open', { channelId }), id);
    await d.page.waitForFunction((c) => window.__t.S.current === c && window.__t.getBox(c).loaded, id);
  };
  await open(other.id);
  // while another room is open: a picture, then enough lines to push it
  // far above the view
  const file = await ana.upload(PNG, { name: 'loin.png', mime: 'image/png', width: 3, height: 2 });
  const far = await ana.say(room.id, keyId, 'loin', { file });
  let last;
  for (let i = 0; i < 40; i++) last = await ana.say(room.id, keyId, `ligne ${i}\nsur deux lignes\net trois`);
  await d.page.waitForFunction(([c, id]) => window.__t.getBox(c).list.some((m) => m.id === id), [room.id, last.id]);
  const row = `#messages .msg[data-id="${far.id}"]`;
  await open(room.id);
  await d.page.waitForSelector(row);
  assert.equal(w.downloads(file.id), 0, 'far above the view: not fetched yet');
  await open(other.id);
  await open(room.id);
  await d.page.waitForSelector(row);
  await d.page.locator(row).scrollIntoViewIfNeeded();
  await d.page.waitForFunction((sel) => document.querySelector(`${sel} img`)?.naturalWidth === 3, row, { timeout: 5000 });
  assert.equal(w.downloads(file.id), 1);
});
