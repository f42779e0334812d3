// Received envelopes in the browser: only an envelope bound to its room, key
// id and this member, carrying the key its id names, is accepted; every
// other one is reported once with keys:bad, and its messages stay locked.
// Key requests are answered only for entitled members.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setup, sleep } from './keys-harness.mjs';
import { addBot, Q } from '../support/bot.mjs';

async function roomKey() {
  const raw = Q.newChannelKey();
  return { raw, keyId: await Q.keyIdFor(raw), key: await Q.importKey(raw) };
}
const post = (srv, channelId, userId, k, payload) => Q.encryptMessage(k.key, k.keyId, payload, { channelId, userId })
  .then((enc) => srv.addMessage({ channelId, userId, enc }));

test('bad envelopes in ready and in keys frames are reported and never stored', async (t) => {
  const g = await setup();
  t.after(() => g.close());
  const { srv, control } = g;
  const ana = await addBot(g.server, 'ana');
  const room = srv.addChannel({ kind: 'text', name: 'g' });
  const other = srv.addChannel({ kind: 'text', name: 'h' });
  const bob = await g.device('bob');
  const [good, reroomed, rekeyed, forAna, swapped, stand] = await Promise.all([1, 2, 3, 4, 5, 6].map(roomKey));
  const env = (k, b) => Q.wrapKey(k.raw, b.pub ?? bob.publicKey, { channelId: b.channelId ?? room.id, keyId: b.keyId ?? k.keyId, userId: b.userId ?? bob.id });
  srv.putEnvelope(room.id, good.keyId, bob.id, await env(good, {}));
  srv.putEnvelope(room.id, reroomed.keyId, bob.id, await env(reroomed, { channelId: other.id }));
  srv.putEnvelope(room.id, rekeyed.keyId, bob.id, await env(rekeyed, { keyId: good.keyId }));
  srv.putEnvelope(room.id, forAna.keyId, bob.id, await env(forAna, { userId: ana.id, pub: ana.publicKey }));
  // a valid envelope for bob that carries another key than the id it names
  srv.putEnvelope(room.id, swapped.keyId, bob.id, await env(stand, { keyId: swapped.keyId }));
  for (const k of [good, reroomed, rekeyed, forAna, swapped]) await post(srv, room.id, ana.id, k, { t: `sous ${k.keyId}`, r: null });

  await bob.reload();
  await control.waitFor(() => control.framesIn('keys:bad', bob.id).length >= 4, { what: 'keys:bad' });
  await sleep(200);
  const bad = control.framesIn('keys:bad', bob.id).map((f) => [f.channelId, f.keyId]).sort();
  assert.deepEqual(bad, [reroomed, rekeyed, forAna, swapped].map((k) => [room.id, k.keyId]).sort());
  const held = await bob.page.evaluate(() => [...window.__t.K.keys.keys()]);
  assert.deepEqual(held, [`${room.id}:${good.keyId}`]);
  await bob.page.evaluate((id) => window.__t.loadPage(id), room.id);
  const view = await bob.page.evaluate((id) => window.__t.view(id), room.id);
  assert.deepEqual(view.map((m) => m.locked), [false, true, true, true, true]);

  // live: a re-bound envelope is reported; the right one opens the messages
  control.clearLog();
  control.push('bob', { t: 'keys', items: [{ channelId: room.id, keyId: swapped.keyId, wrapped: await env(swapped, { channelId: other.id }) }] });
  await control.waitFor(() => control.framesIn('keys:bad', bob.id).length === 1, { what: 'live keys:bad' });
  control.push('bob', { t: 'keys', items: [{ channelId: room.id, keyId: swapped.keyId, wrapped: await env(swapped, {}) }] });
  await bob.page.waitForFunction(([id, k]) => window.__t.view(id).some((m) => m.content === `sous ${k}`), [room.id, swapped.keyId]);
  await sleep(100);
  assert.equal(control.framesIn('keys:bad', bob.id).length, 1);
  assert.deepEqual(bob.problems, []);
});

test('key requests are answered only for members entitled to the room', async (t) => {
  const g = await setup();
  t.after(() => g.close());
  const { srv, control } = g;
  const cat = await addBot(g.server, 'cat');
  const dan = await addBot(g.server, 'dan');
  const eve = await addBot(g.server, 'eve');
  srv.state.users.get(dan.id).removed = true;
  const room = srv.addChannel({ kind: 'text', name: 'g' });
  const bob = await g.device('bob');
  const dm = srv.addChannel({ kind: 'dm', members: [bob.id, eve.id] });
  await bob.reload(); // the dm is in the room list now
  const k1 = await roomKey();
  const k2 = await roomKey();
  for (const [c, k] of [[room.id, k1], [dm.id, k2]]) {
    srv.putEnvelope(c, k.keyId, bob.id, await Q.wrapKey(k.raw, bob.publicKey, { channelId: c, keyId: k.keyId, userId: bob.id }));
  }
  await bob.reload();
  await bob.page.waitForFunction(() => window.__t.K.keys.size === 2);
  control.clearLog();
  control.push('bob', {
    t: 'keys:missing',
    items: [
      { channelId: dm.id, keyId: k2.keyId, userId: cat.id },     // not in this conversation
      { channelId: room.id, keyId: k1.keyId, userId: dan.id },   // removed
      { channelId: 999, keyId: k1.keyId, userId: cat.id },       // unknown room
      { channelId: room.id, keyId: k1.keyId, userId: bob.id },   // oneself
      { channelId: room.id, keyId: k1.keyId, userId: 4242 },     // not a member
    ],
  });
  await sleep(400);
  assert.deepEqual(control.framesIn('keys:share', bob.id), []);
  control.push('bob', { t: 'keys:missing', items: [{ channelId: room.id, keyId: k1.keyId, userId: cat.id }, { channelId: dm.id, keyId: k2.keyId, userId: eve.id }] });
  const [share] = await control.waitFor(() => { const f = control.framesIn('keys:share', bob.id); return f.length ? f : null; }, { what: 'keys:share' });
  assert.deepEqual(share.items.map((i) => [i.channelId, i.userId]), [[room.id, cat.id], [dm.id, eve.id]]);
  const raw = await Q.unwrapKeyRaw(share.items[0].wrapped, cat.priv, { channelId: room.id, keyId: k1.keyId, userId: cat.id });
  assert.equal(await Q.keyIdFor(raw), k1.keyId);
});
