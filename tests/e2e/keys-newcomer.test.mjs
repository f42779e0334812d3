// A newcomer and a member, both in the browser: the newcomer's history is
// locked until the member's client, asked by the server, passes the room
// key on; the messages then open without a reload.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setup } from './keys-harness.mjs';

test('a newcomer gets the room key from a member and reads the history', async (t) => {
  const g = await setup();
  t.after(() => g.close());
  const room = g.srv.addChannel({ kind: 'text', name: 'g' });
  const mia = await g.device('mia');
  await mia.page.evaluate((id) => { window.__t.queue(id, 'premier'); window.__t.queue(id, 'second'); }, room.id);
  await mia.page.waitForFunction(() => window.__t.S.pending.size === 0);
  await mia.page.goto('about:blank'); // mia goes offline

  const noa = await g.device('noa');
  await noa.page.evaluate((id) => window.__t.loadPage(id), room.id);
  const locked = await noa.page.evaluate((id) => window.__t.view(id), room.id);
  assert.deepEqual(locked.map((m) => [m.locked, m.content]), [[true, ''], [true, '']]);

  await mia.page.goto(`${g.pages.url}/`); // back online: the server asks her for noa's key
  await noa.page.waitForFunction((id) => window.__t.view(id).every((m) => !m.locked), room.id, { timeout: 15000 });
  const open = await noa.page.evaluate((id) => window.__t.view(id), room.id);
  assert.deepEqual(open.map((m) => [m.locked, m.invalid, m.content]), [[false, false, 'premier'], [false, false, 'second']]);
  const shares = g.control.framesIn('keys:share', mia.id);
  assert.equal(shares.length, 1);
  assert.deepEqual(shares[0].items.map((i) => i.userId), [noa.id]);
  assert.deepEqual(noa.problems, []);
});
