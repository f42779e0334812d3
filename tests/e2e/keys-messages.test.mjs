// Opening messages in the browser against a server that lies: bodies moved
// to another room or author stay locked; reply and edit references that do
// not match the body are refused; a replayed body is refused, live and
// through an older history page; frames that depend on each other are
// handled in arrival order.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setup } from './keys-harness.mjs';
import { addBot, Q } from '../support/bot.mjs';

const REFUSED = { locked: false, invalid: true, content: '' };

async function world(t) {
  const g = await setup();
  t.after(() => g.close());
  const ana = await addBot(g.server, 'ana');
  const room = g.srv.addChannel({ kind: 'text', name: 'g' });
  const other = g.srv.addChannel({ kind: 'text', name: 'h' });
  const bob = await g.device('bob');
  const raw = Q.newChannelKey();
  const k = { raw, keyId: await Q.keyIdFor(raw), key: await Q.importKey(raw) };
  for (const c of [room.id, other.id]) {
    g.srv.putEnvelope(c, k.keyId, bob.id, await Q.wrapKey(raw, bob.publicKey, { channelId: c, keyId: k.keyId, userId: bob.id }));
  }
  await bob.reload();
  const enc = (payload, channelId = room.id, userId = ana.id) => Q.encryptMessage(k.key, k.keyId, payload, { channelId, userId });
  const post = async (payload, extra = {}) => g.srv.addMessage({ channelId: room.id, userId: ana.id, enc: await enc(payload), ...extra });
  const view = async () => Object.fromEntries((await bob.page.evaluate((id) => window.__t.view(id), room.id)).map((m) => [m.id, m]));
  const pick = (m) => ({ locked: m.locked, invalid: m.invalid, content: m.content });
  return { ...g, ana, room, other, bob, k, enc, post, view, pick };
}

test('bodies moved to another room or author stay locked; reply and edit binding', async (t) => {
  const w = await world(t);
  const { srv, ana, room, other, bob } = w;
  const q = await w.post({ t: 'la question', r: null });
  const fine = await w.post({ t: 'la réponse', r: q.id }, { reply: { id: q.id, userId: ana.id, enc: q.enc, hasAttachment: false } });
  const moved = srv.addMessage({ channelId: room.id, userId: ana.id, enc: await w.enc({ t: 'ailleurs', r: null }, other.id) });
  const forged = srv.addMessage({ channelId: room.id, userId: bob.id, enc: await w.enc({ t: 'pas de bob', r: null }) });
  const changed = await w.post({ t: 'a', r: q.id }, { reply: { id: fine.id, userId: ana.id, enc: fine.enc, hasAttachment: false } });
  const added = await w.post({ t: 'b', r: null }, { reply: { id: q.id, userId: ana.id, enc: q.enc, hasAttachment: false } });
  const dropped = await w.post({ t: 'c', r: q.id });
  const oldAsEdit = await w.post({ t: 'd', r: null }, { editedAt: Date.now() });
  const pasted = await w.post({ t: 'e', r: null, e: q.id }, { editedAt: Date.now() });
  await bob.page.evaluate((id) => window.__t.loadPage(id), room.id);
  const v = await w.view();
  assert.deepEqual(w.pick(v[q.id]), { locked: false, invalid: false, content: 'la question' });
  assert.deepEqual(v[fine.id].reply, { id: q.id, excerpt: 'la question' });
  for (const m of [moved, forged]) assert.deepEqual(w.pick(v[m.id]), { locked: true, invalid: false, content: '' });
  for (const m of [changed, added, dropped, oldAsEdit, pasted]) {
    assert.deepEqual(w.pick(v[m.id]), REFUSED, `message ${m.id}`);
    assert.equal(v[m.id].reply, null);
  }
  // a genuine edit of its own message passes, live
  const edited = { ...fine, enc: await w.enc({ t: 'corrigé', r: q.id, e: fine.id }), editedAt: Date.now() };
  w.control.push('bob', { t: 'message:edit', message: edited });
  await bob.page.waitForFunction(([c, id]) => window.__t.view(c).find((m) => m.id === id).content === 'corrigé', [room.id, fine.id]);
});

test('a replayed body is refused, live and when an older page brings the original', async (t) => {
  const w = await world(t);
  const { srv, ana, room, bob, control } = w;
  srv.keys.pageSize = 2;
  const orig = await w.post({ t: 'virement fait', r: null });
  await w.post({ t: 'x', r: null });
  await w.post({ t: 'y', r: null });
  // the server shows the old body again as a new message
  const copy = srv.addMessage({ channelId: room.id, userId: ana.id, enc: { ...orig.enc } });
  await bob.page.evaluate((id) => window.__t.loadPage(id), room.id);
  let v = await w.view();
  assert.deepEqual(Object.keys(v).map(Number), [copy.id - 1, copy.id]);
  assert.equal(v[copy.id].content, 'virement fait'); // nothing earlier is loaded yet
  await bob.page.evaluate((id) => window.__t.loadPage(id, true), room.id);
  await bob.page.evaluate((id) => window.__t.loadPage(id, true), room.id);
  v = await w.view();
  assert.equal(v[orig.id].content, 'virement fait');
  assert.deepEqual(w.pick(v[copy.id]), REFUSED);
  // live
  const again = { ...orig, id: copy.id + 100, createdAt: Date.now() };
  control.push('bob', { t: 'message', message: again });
  await bob.page.waitForFunction(([c, id]) => window.__t.view(c).some((m) => m.id === id), [room.id, again.id]);
  v = await w.view();
  assert.deepEqual(w.pick(v[again.id]), REFUSED);
  assert.equal(v[orig.id].invalid, false);
});

test('frames that need the work of earlier ones are handled in order', async (t) => {
  const w = await world(t);
  const { ana, room, bob, control } = w;
  await bob.page.evaluate((id) => window.__t.loadPage(id), room.id);
  // a key and, in the same tick, a message under it, its edit, reactions and deletion
  const raw = Q.newChannelKey();
  const k2 = { keyId: await Q.keyIdFor(raw), key: await Q.importKey(raw) };
  const wrapped = await Q.wrapKey(raw, bob.publicKey, { channelId: room.id, keyId: k2.keyId, userId: bob.id });
  const body = (payload) => Q.encryptMessage(k2.key, k2.keyId, payload, { channelId: room.id, userId: ana.id });
  const m1 = { id: 900, channelId: room.id, userId: ana.id, createdAt: Date.now(), reactions: [], enc: await body({ t: 'neuf', r: null }) };
  const m2 = { id: 901, channelId: room.id, userId: ana.id, createdAt: Date.now(), reactions: [], enc: await body({ t: 'autre', r: null }) };
  const e1 = { ...m1, enc: await body({ t: 'neuf, corrigé', r: null, e: 900 }), editedAt: Date.now() };
  control.push('bob', [
    { t: 'keys', items: [{ channelId: room.id, keyId: k2.keyId, wrapped }] },
    { t: 'message', message: m1 },
    'pas du JSON',
    { t: 'inconnu' },
    { t: 'message:edit', message: e1 },
    { t: 'reactions', channelId: room.id, messageId: 900, reactions: [{ emoji: '👍', users: [ana.id] }] },
    { t: 'message', message: m2 },
    { t: 'message:delete', channelId: room.id, id: 901 },
  ]);
  await bob.page.waitForFunction(() => window.__t.seen.some(([k]) => k === 'delete'));
  const seen = await bob.page.evaluate(() => window.__t.seen);
  assert.deepEqual(seen, [['message', 900], ['edit', 900], ['reactions', 900, true], ['message', 901], ['delete', 901]]);
  const v = await w.view();
  assert.deepEqual(w.pick(v[900]), { locked: false, invalid: false, content: 'neuf, corrigé' });
  assert.equal(v[901], undefined);
});
