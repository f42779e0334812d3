// Room keys: accepting envelopes, sharing them, the sending key and its
// rotation.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadKeys, member, signIn, logOut } from './keys-harness.mjs';

const crypto = await import('../../dist/crypto.js');

async function roomKey() {
  const raw = crypto.newChannelKey();
  return { raw, keyId: await crypto.keyIdFor(raw) };
}

async function setup() {
  const m = await loadKeys();
  const me = await member(crypto, 1, 'ana');
  const bob = await member(crypto, 2, 'bob');
  const cat = await member(crypto, 3, 'cat');
  const gone = { ...(await member(crypto, 4, 'dan')), removed: true };
  const nokey = { ...(await member(crypto, 5, 'eve')), publicKey: null };
  signIn(m.fx, me, [bob, cat, gone, nokey]);
  m.fx.S.channels.set(10, { id: 10, kind: 'text', name: 'g', keyId: null });
  m.fx.S.channels.set(20, { id: 20, kind: 'dm', members: [1, 2], keyId: null });
  m.fx.S.channels.set(21, { id: 21, kind: 'dm', members: [2, 3], keyId: null });
  m.fx.S.channels.set(22, { id: 22, kind: 'dm', members: [1, 2, 3], keyId: null });
  m.fx.S.channels.set(23, { id: 23, kind: 'dm', members: [2, 1, 2], keyId: null });
  return { ...m, me, bob, cat };
}

const frames = (fx, t) => fx.sent.filter((f) => f.t === t);

test('addKeys accepts only envelopes bound to room, key id and this account, carrying that key', async () => {
  const { addKeys, fx, me, bob } = await setup();
  const good = await roomKey();
  const other = await roomKey();
  const shortRaw = globalThis.crypto.getRandomValues(new Uint8Array(16)); // AES would take it
  const short = { raw: shortRaw, keyId: await crypto.keyIdFor(shortRaw) };
  const wrap = (k, channelId, keyId, userId, pub = me.publicKey) => crypto.wrapKey(k.raw, pub, { channelId, keyId, userId });
  const items = [
    null, // a malformed entry does not stop the list
    { channelId: 10, keyId: good.keyId, wrapped: await wrap(good, 10, good.keyId, 1) },
    { channelId: 10, keyId: good.keyId, wrapped: 'AAAA' }, // same key again: skipped unopened
    { channelId: 11, keyId: good.keyId, wrapped: await wrap(good, 10, good.keyId, 1) }, // other room
    { channelId: 12, keyId: other.keyId, wrapped: await wrap(other, 12, other.keyId, 2, bob.publicKey) }, // other recipient
    { channelId: 13, keyId: good.keyId, wrapped: await wrap(other, 13, good.keyId, 1) }, // another key under the id
    { channelId: 14, keyId: short.keyId, wrapped: await wrap(short, 14, short.keyId, 1) }, // valid, but not a room key
    // ill-typed items are judged alone: reported when they name a room and
    // a key id, dropped without a word otherwise
    { channelId: 15, keyId: other.keyId, wrapped: null },
    { channelId: 16, keyId: other.keyId, wrapped: { text: 'x' } },
    { channelId: '17', keyId: other.keyId, wrapped: await wrap(other, 17, other.keyId, 1) },
    { channelId: 18, keyId: '', wrapped: 'x' },
    { channelId: 19, keyId: 7, wrapped: 'x' },
    { channelId: 20, keyId: other.keyId, wrapped: await wrap(other, 20, other.keyId, 1) }, // still taken
  ];
  await addKeys(items);
  assert.deepEqual([...fx.K.keys.keys()], [`10:${good.keyId}`, `20:${other.keyId}`]);
  assert.equal(fx.K.wrapped.get(`10:${good.keyId}`), items[1].wrapped);
  assert.ok(fx.puts.includes(`ch:10:${good.keyId}`));
  assert.deepEqual(frames(fx, 'keys:bad'), [
    { t: 'keys:bad', channelId: 11, keyId: good.keyId },
    { t: 'keys:bad', channelId: 12, keyId: other.keyId },
    { t: 'keys:bad', channelId: 13, keyId: good.keyId },
    { t: 'keys:bad', channelId: 14, keyId: short.keyId },
    { t: 'keys:bad', channelId: 15, keyId: other.keyId },
    { t: 'keys:bad', channelId: 16, keyId: other.keyId },
  ]);
  // a key already held is not opened again, even from a broken envelope
  fx.sent.length = 0;
  await addKeys([{ channelId: 10, keyId: good.keyId, wrapped: 'broken' }]);
  assert.deepEqual(fx.sent, []);
});

test('rejections found before the link is ready are reported once it is', async () => {
  const { addKeys, flushBadKeys, fx, me, bob } = await setup();
  const k = await roomKey();
  fx.S.connected = false;
  await addKeys([{ channelId: 10, keyId: k.keyId, wrapped: 'bad' }], { quiet: true });
  assert.deepEqual(fx.sent, []);
  fx.S.connected = true;
  flushBadKeys();
  flushBadKeys();
  assert.deepEqual(fx.sent, [{ t: 'keys:bad', channelId: 10, keyId: k.keyId }]);
  // held back, then the login ended: the next login does not send them
  fx.S.connected = false;
  await addKeys([{ channelId: 20, keyId: k.keyId, wrapped: 'bad' }], { quiet: true });
  logOut(fx);
  signIn(fx, me, [bob]);
  fx.S.connected = true;
  flushBadKeys();
  assert.equal(fx.sent.length, 1);
});

test('keys that arrive re-open the locked messages of their room, unless quiet', async () => {
  const { addKeys, fx, me } = await setup();
  const k = await roomKey();
  const key = await crypto.importKey(k.raw);
  const body = (t, iv) => crypto.encryptMessage(key, k.keyId, { t, r: null }, { channelId: 10, userId: 2 }).then((e) => (iv ? { ...e, iv } : e));
  const first = await body('un');
  const list = [
    { id: 1, channelId: 10, userId: 2, enc: first, locked: true, content: '' },
    { id: 2, channelId: 10, userId: 2, enc: { ...first }, locked: true, content: '' },
  ];
  fx.S.box.set(10, { list });
  fx.S.current = 10;
  const item = { channelId: 10, keyId: k.keyId, wrapped: await crypto.wrapKey(k.raw, me.publicKey, { channelId: 10, keyId: k.keyId, userId: 1 }) };
  await addKeys([item], { quiet: true });
  assert.equal(list[0].locked, true);
  fx.K.keys.clear();
  fx.K.wrapped.clear();
  const k2 = await roomKey();
  const item2 = { channelId: 10, keyId: k2.keyId, wrapped: await crypto.wrapKey(k2.raw, me.publicKey, { channelId: 10, keyId: k2.keyId, userId: 1 }) };
  await addKeys([item, item2]);
  assert.deepEqual(list.map((m) => [m.locked, m.invalid, m.content]), [[false, false, 'un'], [false, true, '']]);
  assert.equal(fx.redraws, 1); // one redraw for the room, however many of its keys came
  // a room that is not on screen opens its messages without a redraw
  const k3 = await roomKey();
  const other = [{ id: 3, channelId: 11, userId: 2, locked: true, content: '',
    enc: await crypto.encryptMessage(await crypto.importKey(k3.raw), k3.keyId, { t: 'trois', r: null }, { channelId: 11, userId: 2 }) }];
  fx.S.box.set(11, { list: other });
  await addKeys([{ channelId: 11, keyId: k3.keyId, wrapped: await crypto.wrapKey(k3.raw, me.publicKey, { channelId: 11, keyId: k3.keyId, userId: 1 }) }]);
  assert.deepEqual([other[0].content, fx.redraws], ['trois', 1]);
  // nor does a key that opens nothing on screen
  const k4 = await roomKey();
  await addKeys([{ channelId: 10, keyId: k4.keyId, wrapped: await crypto.wrapKey(k4.raw, me.publicKey, { channelId: 10, keyId: k4.keyId, userId: 1 }) }]);
  assert.equal(fx.redraws, 1);
});

test('keys are shared only with entitled members, in frames of at most 100', async () => {
  const { shareKeys, entitled, fx, me, bob } = await setup();
  const k = await roomKey();
  for (const c of [10, 20, 21]) {
    const wrapped = await crypto.wrapKey(k.raw, me.publicKey, { channelId: c, keyId: k.keyId, userId: 1 });
    fx.K.keys.set(`${c}:${k.keyId}`, {});
    fx.K.wrapped.set(`${c}:${k.keyId}`, wrapped);
  }
  const table = [
    [2, 10, true], [3, 10, true], [1, 10, false], [4, 10, false], [5, 10, false], [99, 10, false],
    [2, 99, false], [2, 20, true], [3, 20, false], [3, 21, false], [2, 21, false], [2, 22, false],
  ];
  for (const [u, c, want] of table) assert.equal(entitled(u, c), want, `user ${u} room ${c}`);
  const reqs = table.map(([userId, channelId]) => ({ channelId, keyId: k.keyId, userId }));
  reqs.push({ channelId: 10, keyId: 'B'.repeat(22), userId: 2 }); // not held here
  reqs.unshift(null);
  await shareKeys(reqs);
  const shared = frames(fx, 'keys:share').flatMap((f) => f.items);
  assert.deepEqual(shared.map((i) => [i.userId, i.channelId]), [[2, 10], [3, 10], [2, 20]]);
  const raw = await crypto.unwrapKeyRaw(shared[0].wrapped, bob.priv, { channelId: 10, keyId: k.keyId, userId: 2 });
  assert.equal(await crypto.keyIdFor(raw), k.keyId);

  fx.sent.length = 0;
  await shareKeys(Array.from({ length: 250 }, () => ({ channelId: 10, keyId: k.keyId, userId: 2 })));
  assert.deepEqual(frames(fx, 'keys:share').map((f) => f.items.length), [100, 100, 50]);
});

test('the sending key: made once, sealed for the non-removed members, own copy for this device', async () => {
  const { channelKey, fx, me, bob } = await setup();
  fx.S.users.get(1).publicKey = bob.publicKey; // the server announces another key for the user
  const c = fx.S.channels.get(10);
  const a = await channelKey(c);
  const [kn] = frames(fx, 'keys:new');
  assert.equal(kn.channelId, 10);
  assert.equal(kn.keyId, a.keyId);
  assert.deepEqual(kn.items.map((i) => i.userId), [1, 2, 3]);
  const own = await crypto.unwrapKeyRaw(kn.items[0].wrapped, me.priv, { channelId: 10, keyId: a.keyId, userId: 1 });
  assert.equal(await crypto.keyIdFor(own), a.keyId);
  assert.equal(fx.K.wrapped.get(`10:${a.keyId}`), kn.items[0].wrapped);
  assert.equal(c.keyId, a.keyId);
  const b = await channelKey(c);
  assert.equal(b.keyId, a.keyId);
  assert.equal(frames(fx, 'keys:new').length, 1);

  assert.ok(fx.puts.includes(`ch:10:${a.keyId}`));
  const dm = await channelKey(fx.S.channels.get(20));
  assert.deepEqual(frames(fx, 'keys:new')[1].items.map((i) => i.userId), [1, 2]);
  assert.notEqual(dm.keyId, a.keyId);
  await channelKey(fx.S.channels.get(23)); // an id listed twice gets one envelope
  assert.deepEqual(frames(fx, 'keys:new')[2].items.map((i) => i.userId), [2, 1]);
  // a conversation that does not list the user: no key is made for it
  const held = fx.K.keys.size;
  await assert.rejects(channelKey(fx.S.channels.get(21)));
  // nor for one the server lists with a third participant
  await assert.rejects(channelKey(fx.S.channels.get(22)));
  assert.deepEqual([frames(fx, 'keys:new').length, fx.K.keys.size], [3, held]);
});

test('rotation, current key reports, and a refused announcement', async () => {
  const { channelKey, onKeyRotate, onKeyCurrent, fx } = await setup();
  const c = fx.S.channels.get(10);
  const first = await channelKey(c);
  onKeyRotate([10, 77]);
  onKeyCurrent(77, first.keyId); // unknown room: nothing
  assert.equal(c.rotate, true);
  const second = await channelKey(c);
  assert.notEqual(second.keyId, first.keyId);
  assert.equal(c.rotate, false);
  onKeyRotate([10]);
  onKeyCurrent(10, first.keyId); // a key this device holds; the rotation request is answered
  assert.equal(c.rotate, false);
  assert.equal((await channelKey(c)).keyId, first.keyId);
  onKeyCurrent(10, 'C'.repeat(22)); // one it lacks
  const third = await channelKey(c);
  assert.notEqual(third.keyId, first.keyId);
  assert.equal(frames(fx, 'keys:new').length, 3);

  // the link refuses the announcement: nothing stored, room unchanged
  onKeyRotate([10]);
  fx.linkUp = false;
  const held = fx.K.keys.size;
  await assert.rejects(channelKey(c));
  assert.equal(fx.K.keys.size, held);
  assert.deepEqual([c.keyId, c.rotate], [third.keyId, true]);

  // a rotation asked while a key is being made survives that job
  fx.linkUp = true;
  const making = channelKey(c);
  onKeyRotate([10]);
  await making;
  assert.equal(c.rotate, true);
});

test('a channel frame keeps a known room kind and a private conversation members', async () => {
  const { mergeChannel } = await setup();
  const dm = { id: 20, kind: 'dm', members: [1, 2], keyId: 'x', rotate: true, name: '' };
  assert.deepEqual(mergeChannel(dm, { id: 20, kind: 'text', members: [1, 2, 3], name: 'n' }),
    { id: 20, kind: 'dm', members: [1, 2], keyId: 'x', rotate: true, name: 'n' });
  const room = { id: 10, kind: 'text', members: [], name: 'a' };
  assert.equal(mergeChannel(room, { id: 10, kind: 'dm', members: [9, 1] }).kind, 'text');
  assert.deepEqual(mergeChannel(undefined, { id: 30, kind: 'dm', members: [1, 9] }), { id: 30, kind: 'dm', members: [1, 9] });
  // the last message id only goes up
  const last = { id: 10, kind: 'text', lastMessageId: 50 };
  for (const [given, kept] of [[40, 50], [0, 50], [null, 50], [undefined, 50], [60, 60]]) {
    assert.equal(mergeChannel(last, { id: 10, lastMessageId: given }).lastMessageId, kept, String(given));
  }
  assert.equal(mergeChannel({ id: 10, kind: 'text' }, { id: 10, lastMessageId: 7 }).lastMessageId, 7);
});

test('the directory of names is written once, 300 ms after the last change', async () => {
  const { saveDirectory, fx } = await setup();
  saveDirectory();
  fx.S.users.get(2).username = 'bobby';
  await new Promise((r) => setTimeout(r, 150));
  fx.S.channels.get(10).name = 'général';
  saveDirectory();
  await new Promise((r) => setTimeout(r, 200));
  assert.equal(fx.puts.filter((k) => k === 'directory').length, 0);
  await new Promise((r) => setTimeout(r, 200));
  assert.equal(fx.puts.filter((k) => k === 'directory').length, 1);
  const dir = fx.store.get('directory');
  assert.equal(dir.users[2], 'bobby');
  assert.deepEqual(dir.channels[10], { name: 'général', kind: 'text' });
});

test('a logout while keys are opened, made or their names wait to be saved leaves nothing behind', async () => {
  const { addKeys, channelKey, shareKeys, saveDirectory, fx, me, bob, cat } = await setup();
  const held = () => [fx.K.keys.size, fx.K.wrapped.size, [...fx.store.keys()].filter((k) => k !== 'trust')];
  const k = await roomKey();
  const items = [
    { channelId: 10, keyId: k.keyId, wrapped: await crypto.wrapKey(k.raw, me.publicKey, { channelId: 10, keyId: k.keyId, userId: 1 }) },
    { channelId: 10, keyId: (await roomKey()).keyId, wrapped: 'bad' },
  ];
  // logged out and back in with the same account while the envelopes open
  for (const list of [items, [items[1]]]) {
    const opening = addKeys(list);
    logOut(fx);
    signIn(fx, me, [bob, cat]);
    await opening;
    assert.deepEqual(held(), [0, 0, []]);
    assert.deepEqual(fx.sent, []);
  }

  // while the new key is being sealed: nothing is announced
  const c = fx.S.channels.get(10);
  const before = channelKey(c);
  logOut(fx);
  signIn(fx, me, [bob, cat]);
  await assert.rejects(before);
  assert.deepEqual(fx.sent, []);

  // right after the announcement: the key is not kept, the room unchanged
  fx.onSend = (f) => { if (f.t === 'keys:new') logOut(fx); };
  await assert.rejects(channelKey(c));
  assert.deepEqual(held(), [0, 0, []]);
  assert.equal(c.keyId, null);

  fx.onSend = null;
  fx.sent.length = 0;
  signIn(fx, me, [bob, cat]);
  fx.K.keys.set(`10:${k.keyId}`, {});
  fx.K.wrapped.set(`10:${k.keyId}`, items[0].wrapped);
  const sharing = shareKeys([{ channelId: 10, keyId: k.keyId, userId: 2 }]);
  logOut(fx);
  signIn(fx, me, [bob, cat]);
  await sharing;
  assert.deepEqual(fx.sent, []);

  saveDirectory();
  logOut(fx);
  await new Promise((r) => setTimeout(r, 400));
  assert.deepEqual(held(), [0, 0, []]);
  assert.equal(fx.puts.includes('directory'), false);
});
