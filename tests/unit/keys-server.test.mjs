// The test chat server's key and message frames, driven by simulated
// members: envelopes reach only their recipients, holders are asked for
// missing keys, the nonce is echoed to the sender only, history pages.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../server/index.mjs';
import { Bot, addBot } from '../support/bot.mjs';

async function group() {
  const server = await startServer({ test: true });
  const { srv } = server;
  const acc = { a: await addBot(server, 'ana'), b: await addBot(server, 'bob'), c: await addBot(server, 'cat') };
  const room = srv.addChannel({ kind: 'text', name: 'g' });
  const dm = srv.addChannel({ kind: 'dm', members: [acc.a.id, acc.b.id] });
  const bots = {};
  for (const [k, v] of Object.entries(acc)) bots[k] = await new Bot(server.url, v).connect();
  return { server, srv, acc, bots, room, dm, close: async () => { for (const b of Object.values(bots)) b.close(); await server.close(); } };
}

test('envelopes go only to their recipients; the sender alone gets the nonce back', async (t) => {
  const g = await group();
  t.after(g.close);
  const { a, b, c } = g.bots;
  const gotKeys = [b.next('keys'), b.next('keys:current')];
  const keyId = await a.newKey(g.dm.id, [g.acc.a, g.acc.b, g.acc.c]); // cat is no member of the dm
  const [kb] = await Promise.all(gotKeys);
  assert.deepEqual(kb.items.map((i) => [i.channelId, i.keyId]), [[g.dm.id, keyId]]);
  assert.equal(g.srv.state.envelopes.has(`${g.dm.id}:${keyId}:${g.acc.c.id}`), false);
  assert.equal(c.frames.some((f) => f.t === 'keys'), false);

  const seen = b.next('message');
  const m = await a.say(g.dm.id, keyId, 'coucou');
  const atB = await seen;
  assert.equal(atB.nonce, undefined);
  assert.deepEqual(await b.read(atB.message), { t: 'coucou', r: null });
  assert.equal(c.frames.some((f) => f.t === 'message'), false);
  assert.equal(m.channelId, g.dm.id);
});

test('a member who lacks a key is served by a holder; a share to an outsider is not stored', async (t) => {
  const g = await group();
  t.after(g.close);
  const { a } = g.bots;
  const keyId = await a.newKey(g.room.id, [g.acc.a]);
  await a.say(g.room.id, keyId, 'avant toi');
  const dan = await addBot(g.server, 'dan');
  const d = new Bot(g.server.url, dan);
  const keysForD = d.next('keys', (f) => f.items.some((i) => i.keyId === keyId));
  a.ready.users.push({ id: dan.id, publicKey: dan.publicKey });
  await d.connect();
  await keysForD;
  assert.ok(d.raw.has(`${g.room.id}:${keyId}`));
  const page = await fetch(`${g.server.url}/api/messages?channel=${g.room.id}`, { headers: { authorization: `Bearer ${dan.token}` } }).then((r) => r.json());
  assert.deepEqual(await d.read(page.messages[0]), { t: 'avant toi', r: null });
  // bob holds nothing of the dm's key and cannot pass anything on
  const dmKey = await a.newKey(g.dm.id, [g.acc.a, g.acc.b]);
  await g.bots.b.next('keys');
  g.bots.b.send({ t: 'keys:share', items: [{ channelId: g.dm.id, keyId: dmKey, userId: g.acc.c.id, wrapped: 'x' }] });
  await new Promise((r) => setTimeout(r, 100));
  assert.equal(g.srv.state.envelopes.has(`${g.dm.id}:${dmKey}:${g.acc.c.id}`), false);
});

test('only a holder of a key may pass it on', async (t) => {
  const g = await group();
  t.after(g.close);
  const { a, b } = g.bots;
  const keyId = await a.newKey(g.room.id, [g.acc.a]); // ana alone holds it
  const stored = (who) => g.srv.state.envelopes.has(`${g.room.id}:${keyId}:${who.id}`);
  const share = { channelId: g.room.id, keyId, userId: g.acc.c.id, wrapped: 'x' };
  // bob never received this key: his share to cat (a member who may read
  // the room) is not stored, and cat is sent nothing
  b.send({ t: 'keys:share', items: [share] });
  await new Promise((r) => setTimeout(r, 100));
  assert.equal(stored(g.acc.c), false);
  assert.equal(g.bots.c.frames.some((f) => f.t === 'keys' && f.items.some((i) => i.keyId === keyId)), false);
  // the same share from ana, who holds it, is
  const got = g.bots.c.next('keys', (f) => f.items.some((i) => i.keyId === keyId));
  a.send({ t: 'keys:share', items: [share] });
  await got;
  assert.equal(stored(g.acc.c), true);
});

test('stale keys are refused with the nonce; history pages go back with before', async (t) => {
  const g = await group();
  t.after(g.close);
  const { a } = g.bots;
  const keyId = await a.newKey(g.room.id, [g.acc.a]);
  g.srv.keys.staleKey = 1;
  const err = a.next('error');
  a.send({ t: 'send', channelId: g.room.id, enc: await a.encrypt(g.room.id, keyId, { t: 'x', r: null }), mentions: {}, replyTo: null, attachmentId: null, nonce: 'n1' });
  assert.deepEqual(await err, { t: 'error', code: 'stale-key', nonce: 'n1', message: 'Clé de salon périmée.' });
  g.srv.keys.pageSize = 2;
  const ids = [];
  for (const text of ['1', '2', '3']) ids.push((await a.say(g.room.id, keyId, text)).id);
  const get = (q) => fetch(`${g.server.url}/api/messages?${q}`, { headers: { authorization: `Bearer ${g.acc.a.token}` } }).then((r) => r.json());
  const newest = await get(`channel=${g.room.id}`);
  assert.deepEqual([newest.messages.map((m) => m.id), newest.hasMore], [ids.slice(1), true]);
  const older = await get(`channel=${g.room.id}&before=${ids[1]}`);
  assert.deepEqual([older.messages.map((m) => m.id), older.hasMore], [[ids[0]], false]);
  const res = await fetch(`${g.server.url}/api/messages?channel=${g.dm.id}`, { headers: { authorization: `Bearer ${g.acc.c.token}` } });
  assert.equal(res.status, 404);
});
