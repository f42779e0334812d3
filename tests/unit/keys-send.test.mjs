// The send queue: order, failures, key refusals, mentions.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadKeys, member, signIn } from './keys-harness.mjs';

const crypto = await import('../../dist/crypto.js');

async function setup() {
  const m = await loadKeys();
  const me = await member(crypto, 1, 'ana');
  const others = [await member(crypto, 2, 'Bob'), await member(crypto, 3, 'cat.'), { ...(await member(crypto, 4, 'dan')), removed: true }, await member(crypto, 5, 'Émile')];
  signIn(m.fx, me, others);
  m.fx.S.channels.set(10, { id: 10, kind: 'text', name: 'g', keyId: null });
  m.fx.S.channels.set(20, { id: 20, kind: 'dm', members: [1, 2], keyId: null });
  let n = 0;
  const pending = (content, extra = {}) => {
    const p = { nonce: `n${++n}`, channelId: 10, content, reply: null, attachment: null, file: null, ...extra };
    m.fx.S.pending.set(p.nonce, p);
    return p;
  };
  return { ...m, me, pending };
}

test('sends go out in order; the first one announces the key; each body opens for the room', async () => {
  const { queueSend, sendPending, fx, pending, me } = await setup();
  const ps = [pending('un'), pending('deux', { reply: { id: 7 } }), pending('trois', { attachment: { id: 'f1' }, file: { n: 'a.txt' } })];
  await Promise.all(ps.map((p) => queueSend(() => sendPending(p))));
  assert.deepEqual(fx.sent.map((f) => f.t), ['keys:new', 'send', 'send', 'send']);
  const [kn, ...sends] = fx.sent;
  assert.deepEqual(sends.map((f) => [f.nonce, f.replyTo, f.attachmentId]), [['n1', null, null], ['n2', 7, null], ['n3', null, 'f1']]);
  assert.deepEqual(Object.keys(sends[0]), ['t', 'channelId', 'enc', 'mentions', 'replyTo', 'attachmentId', 'nonce']);
  const raw = await crypto.unwrapKeyRaw(kn.items[0].wrapped, me.priv, { channelId: 10, keyId: kn.keyId, userId: 1 });
  const key = await crypto.importKey(raw);
  const bodies = await Promise.all(sends.map((f) => crypto.decryptMessage(key, f.enc, { channelId: 10, userId: 1 })));
  assert.deepEqual(bodies, [{ t: 'un', r: null }, { t: 'deux', r: 7 }, { t: 'trois', r: null, f: { n: 'a.txt' } }]);
  assert.ok(sends.every((f) => f.enc.k === kn.keyId));
});

test('a failed job does not stop the queue; a dropped or orphaned message is not sent', async () => {
  const { queueSend, sendPending, fx, pending } = await setup();
  const order = [];
  queueSend(async () => { order.push(1); throw new Error('boom'); });
  const gone = pending('supprimé');
  fx.S.pending.delete(gone.nonce);
  queueSend(() => sendPending(gone));
  const orphan = pending('salon parti', { channelId: 99 });
  queueSend(() => sendPending(orphan));
  await queueSend(async () => { order.push(2); });
  assert.deepEqual(order, [1, 2]);
  assert.deepEqual(fx.sent, []);
  assert.deepEqual(fx.toasts, []);
});

test('link down: the message fails with the offline text, nothing stored', async () => {
  const { queueSend, sendPending, fx, pending } = await setup();
  fx.linkUp = false;
  const p = pending('hors ligne');
  await queueSend(() => sendPending(p));
  assert.equal(fx.S.pending.has(p.nonce), false);
  assert.deepEqual(fx.toasts, ['Pas de connexion. Réessaie dans un instant.']);
  assert.equal(fx.K.keys.size, 0);
  assert.equal(fx.S.channels.get(10).keyId, null);

  // the link drops between the key's announcement and the message
  fx.linkUp = true;
  fx.onSend = (f) => { if (f.t === 'keys:new') fx.linkUp = false; };
  const q = pending('coupé');
  await queueSend(() => sendPending(q));
  assert.equal(fx.S.pending.has(q.nonce), false);
  assert.deepEqual(fx.toasts, ['Pas de connexion. Réessaie dans un instant.', 'Pas de connexion. Réessaie dans un instant.']);
  assert.deepEqual(fx.refused.map((f) => f.t), ['keys:new', 'send']);
});

test('a failed message gives its text back only to an empty composer of its own room', async (t) => {
  const { onError, fx, pending } = await setup();
  const input = { value: '' };
  globalThis.document = { getElementById: (id) => (id === 'input' ? input : null) };
  t.after(() => { delete globalThis.document; });
  const cases = [
    // [open room, composer before, composer after]
    [10, '', 'mon texte'],
    [10, 'autre chose', 'autre chose'],
    [20, '', ''],
  ];
  for (const [current, before, after] of cases) {
    fx.S.current = current;
    input.value = before;
    const redraws = fx.redraws;
    const p = pending('mon texte');
    onError({ t: 'error', nonce: p.nonce, message: 'Refusé.' });
    assert.equal(input.value, after, `room ${current}, composer "${before}"`);
    assert.equal(fx.redraws - redraws, current === 10 ? 1 : 0);
  }
  assert.deepEqual(fx.toasts, ['Refusé.', 'Refusé.', 'Refusé.']);
});

test('stale-key refusals re-key silently, three times at most', async () => {
  const { queueSend, sendPending, onError, fx, pending } = await setup();
  const p = pending('encore');
  await queueSend(() => sendPending(p));
  const drain = () => queueSend(async () => {});
  const keyIds = [fx.sent.at(-1).enc.k];
  for (let i = 0; i < 3; i += 1) {
    onError({ t: 'error', code: 'stale-key', nonce: p.nonce, message: 'clé' });
    await drain();
    keyIds.push(fx.sent.at(-1).enc.k);
  }
  assert.equal(new Set(keyIds).size, 4);
  assert.equal(fx.sent.filter((f) => f.t === 'send').length, 4);
  assert.deepEqual(fx.toasts, []);
  onError({ t: 'error', code: 'stale-key', nonce: p.nonce, message: 'clé' });
  await drain();
  assert.equal(fx.sent.filter((f) => f.t === 'send').length, 4);
  assert.deepEqual(fx.toasts, ['Envoi impossible pour l’instant. Réessaie.']);
  assert.equal(fx.S.pending.has(p.nonce), false);
  // a refusal naming no pending message flags nothing
  fx.S.channels.get(10).rotate = false;
  onError({ t: 'error', code: 'stale-key', message: 'clé' });
  assert.equal(fx.S.channels.get(10).rotate, false);
  // any other error fails its message with the server's text
  const q = pending('refusé');
  onError({ t: 'error', nonce: q.nonce, message: 'Trop long.' });
  assert.equal(fx.S.pending.has(q.nonce), false);
  assert.equal(fx.toasts.at(-1), 'Trop long.');
});

test('mentions in clear', async () => {
  const { mentionsOf, fx } = await setup();
  const room = fx.S.channels.get(10);
  const cases = [
    ['@bob et @BOB', [2], false],
    ['salut @Tous', [], true],
    ['@tous... et @TOUS-', [], true],
    ['écris à a@bob ou 1@bob', [], false],
    ['@cat. et @cat', [3], false],
    ['@dan est parti', [], false],
    ['(@émile)', [5], false],
    ['@bob @bob @bob', [2], false],
  ];
  for (const [text, users, everyone] of cases) {
    assert.deepEqual(mentionsOf(text, room), { users, everyone }, text);
  }
  // the same results twice in a row: no state left in the pattern
  assert.deepEqual(mentionsOf('@bob', room).users, [2]);
  assert.deepEqual(mentionsOf('@bob @tous', fx.S.channels.get(20)), { users: [], everyone: false });
});
