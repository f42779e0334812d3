// Opening messages: decryption bound to room and author, reply and edit
// binding, attachments, replays.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadKeys, member, signIn } from './keys-harness.mjs';

const crypto = await import('../../dist/crypto.js');

async function setup() {
  const m = await loadKeys();
  const me = await member(crypto, 1, 'ana');
  const bob = await member(crypto, 2, 'bob');
  signIn(m.fx, me, [bob]);
  const raw = crypto.newChannelKey();
  const keyId = await crypto.keyIdFor(raw);
  const key = await crypto.importKey(raw);
  m.fx.K.keys.set(`10:${keyId}`, key);
  m.fx.S.channels.set(10, { id: 10, kind: 'text', name: 'g' });
  m.fx.S.channels.set(11, { id: 11, kind: 'text', name: 'h' });
  // A message as the server would send it, with a body `author` wrote for `room`.
  const msg = async (payload, { id = 5, room = 10, author = 2, shownRoom = room, shownAuthor = author, ...rest } = {}) => ({
    id, channelId: shownRoom, userId: shownAuthor, createdAt: 1,
    enc: await crypto.encryptMessage(key, keyId, payload, { channelId: room, userId: author }),
    ...rest,
  });
  return { ...m, key, keyId, msg };
}

test('a body opens only under its own room and author, and the key must be held', async () => {
  const { openMessage, msg } = await setup();
  const ok = await openMessage(await msg({ t: 'salut', r: null }));
  assert.deepEqual([ok.locked, ok.invalid, ok.content], [false, false, 'salut']);
  for (const moved of [{ shownRoom: 11 }, { shownAuthor: 1 }]) {
    const m = await openMessage(await msg({ t: 'salut', r: null }, moved));
    assert.equal(m.locked, true, JSON.stringify(moved));
    assert.equal(m.content, '');
  }
  const unknownKey = await msg({ t: 'x', r: null });
  unknownKey.enc.k = 'A'.repeat(22);
  assert.equal((await openMessage(unknownKey)).locked, true);
  const plain = await openMessage({ id: 9, channelId: 10, userId: 2, content: 'vieux' });
  assert.deepEqual([plain.plain, plain.content], [true, 'vieux']);
});

test('payloads that are not objects stay locked; texts are cut in UTF-16 units', async () => {
  const { openMessage, msg } = await setup();
  for (const payload of ['texte', 42, null]) {
    assert.equal((await openMessage(await msg(payload))).locked, true, JSON.stringify(payload));
  }
  const arr = await openMessage(await msg([1]));
  assert.deepEqual([arr.locked, arr.content], [false, '']);
  const long = await openMessage(await msg({ t: '😀'.repeat(2500), r: null }));
  assert.equal(long.content.length, 4000);
  const q = await msg({ t: 'é'.repeat(300), r: null }, { id: 3 });
  const reply = await openMessage(await msg({ t: 'oui', r: 3 }, { reply: { id: 3, userId: 2, enc: q.enc } }));
  assert.equal(reply.reply.excerpt, 'é'.repeat(160));
});

test('reply and edit binding', async () => {
  const { openMessage, msg, key, keyId } = await setup();
  const quote = await crypto.encryptMessage(key, keyId, { t: 'question', r: null }, { channelId: 10, userId: 2 });
  const ref = (id, extra = {}) => ({ id, userId: 2, enc: quote, hasAttachment: false, ...extra });
  const cases = [
    // [name, payload, server fields, refused]
    ['no reply, r null', { t: 'a', r: null }, {}, false],
    ['no reply, r absent', { t: 'a' }, {}, false],
    ['reply matches', { t: 'a', r: 12 }, { reply: ref(12) }, false],
    ['reply id changed', { t: 'a', r: 12 }, { reply: ref(13) }, true],
    ['reply dropped', { t: 'a', r: 12 }, {}, true],
    ['reply added', { t: 'a', r: null }, { reply: ref(12) }, true],
    ['reply id as text', { t: 'a', r: '12' }, { reply: ref(12) }, true],
    ['old body passed off as an edit', { t: 'a', r: null }, { editedAt: 5 }, true],
    ['edit of itself', { t: 'a', r: null, e: 5 }, { editedAt: 5 }, false],
    ['edit of another message', { t: 'a', r: null, e: 4 }, { editedAt: 5 }, true],
    ['edit with e null', { t: 'a', r: null, e: null }, { editedAt: 5 }, true],
  ];
  for (const [name, payload, fields, refused] of cases) {
    const m = await openMessage(await msg(payload, fields));
    assert.equal(m.invalid, refused, name);
    assert.equal(m.locked, false, name);
    if (refused) {
      assert.equal(m.content, '', name);
      assert.equal(m.reply, null, name);
    } else {
      assert.equal(m.content, 'a', name);
    }
  }
  // the quote itself is bound to the room and the quoted author
  const m = await openMessage(await msg({ t: 'a', r: 12 }, { reply: ref(12, { userId: 1 }) }));
  assert.equal(m.reply.excerpt, '');
});

test('a quote comes from the quoted message when this member holds it', async () => {
  const { openMessage, markReplays, quoteHeld, msg, fx } = await setup();
  // bob's real message 3, and another body of his the server puts under id 3
  const real = await openMessage(await msg({ t: 'vrai', r: null }, { id: 3 }));
  const other = await msg({ t: 'faux', r: null }, { id: 4 });
  const reply = async (id = 6) => openMessage(await msg({ t: 'oui', r: 3 }, {
    id, reply: { id: 3, userId: 2, enc: other.enc, hasAttachment: true },
  }));
  // not held: the server's copy is all there is
  assert.equal((await reply()).reply.excerpt, 'faux');
  // held (the room's loaded list): the held copy wins, also for the author
  // and the attachment mark
  fx.S.box.set(10, { list: [real], loaded: true });
  const r = await reply();
  assert.deepEqual([r.reply.excerpt, r.reply.userId, r.reply.hasAttachment], ['vrai', 2, false]);
  // a held copy still locked says nothing; a refused one quotes nothing
  fx.S.box.set(10, { list: [{ ...real, locked: true, content: '' }], loaded: true });
  assert.equal((await reply()).reply.excerpt, 'faux');
  fx.S.box.set(10, { list: [{ ...real, invalid: true, content: '' }], loaded: true });
  assert.equal((await reply()).reply.excerpt, '');
  // a reply opened before its quoted message came in (an older page) is
  // corrected when the list holds both
  fx.S.box.clear();
  const early = await reply(7);
  assert.equal(early.reply.excerpt, 'faux');
  const list = [real, early];
  markReplays(list);
  quoteHeld(list);
  assert.equal(early.reply.excerpt, 'vrai');
});

test('attachments count only when the body describes them', async () => {
  const { openMessage, msg } = await setup();
  const f = { k: 'K'.repeat(43), iv: 'I'.repeat(16), n: '', m: '', s: '2048', w: 640, h: 0 };
  const long = await openMessage(await msg({ t: '', r: null, f: { ...f, k: 'K'.repeat(99), iv: 'I'.repeat(99), n: 'n'.repeat(200), m: 'm'.repeat(200) } }, { attachment: { id: 'abc', size: 99 } }));
  assert.deepEqual([long.attachment.key.length, long.attachment.iv.length, long.attachment.name.length, long.attachment.mime.length], [64, 32, 120, 100]);
  const odd = await openMessage(await msg({ t: '', r: null, f: { ...f, k: 7, iv: {}, n: ['x'] } }, { attachment: { id: 'abc', size: 99 } }));
  assert.deepEqual([odd.attachment.key, odd.attachment.iv, odd.attachment.name], ['', '', 'fichier']);
  const att = () => ({ id: 'abc', size: 99 });
  const a = await openMessage(await msg({ t: '', r: null, f }, { attachment: att() }));
  assert.deepEqual(a.attachment, {
    id: 'abc', size: 2048, name: 'fichier', mime: 'application/octet-stream',
    width: 640, height: null, key: 'K'.repeat(43), iv: 'I'.repeat(16),
  });
  for (const w of [0, 20001, 1.5, '100']) {
    const m = await openMessage(await msg({ t: '', r: null, f: { ...f, w, s: 'x' } }, { attachment: att() }));
    assert.equal(m.attachment.width, null, String(w));
    assert.equal(m.attachment.size, 99);
  }
  // an empty file keeps its size of 0; only a missing or unreadable size
  // falls back to the server's figure
  for (const [s, size] of [[0, 0], ['0', 0], [undefined, 99], [null, 99], ['', 99], [-1, 99]]) {
    const m = await openMessage(await msg({ t: '', r: null, f: { ...f, s } }, { attachment: { id: 'abc', size: 99 } }));
    assert.equal(m.attachment.size, size, String(s));
  }
  assert.equal((await openMessage(await msg({ t: 'x', r: null }, { attachment: att() }))).attachment, null);
  assert.equal((await openMessage(await msg({ t: 'x', r: 1, f }, { attachment: att() }))).attachment, null);
  const locked = await openMessage(await msg({ t: 'x', r: null, f }, { attachment: att(), shownAuthor: 1 }));
  assert.deepEqual(locked.attachment, att());
});

test('replays: the first copy of a body in list order stays, later ones are refused', async () => {
  const { openMessage, markReplays, msg } = await setup();
  const a = await openMessage(await msg({ t: 'un', r: null }, { id: 1 }));
  const b = await openMessage({ ...(await msg({ t: 'deux', r: null }, { id: 2 })), enc: { ...a.enc } });
  b.attachment = { id: 'x', size: 1 };
  const c = await openMessage(await msg({ t: 'trois', r: null }, { id: 3 }));
  const list = [a, b, c, a];
  markReplays(list);
  assert.deepEqual(list.map((m) => m.invalid), [false, true, false, false]);
  assert.deepEqual([b.content, b.attachment], ['', null]);
  // an older page brings an earlier copy: the copy shown so far is refused
  const old = await openMessage({ ...(await msg({ t: 'x', r: null }, { id: 0 })), enc: { ...c.enc } });
  const merged = [old, a, b, c];
  markReplays(merged);
  assert.deepEqual(merged.map((m) => m.invalid), [false, false, true, true]);
});

test('replays: a copy whose vector is spelt another way is still a replay', async () => {
  const { openMessage, markReplays, msg } = await setup();
  // a vector with both url-safe characters, so every re-spelling differs as
  // text (12 bytes take 16 characters: no padding to add)
  let a;
  do a = await openMessage(await msg({ t: 'un', r: null }, { id: 1 }));
  while (!/-/.test(a.enc.iv) || !/_/.test(a.enc.iv));
  const std = a.enc.iv.replaceAll('-', '+').replaceAll('_', '/');
  for (const iv of [std, a.enc.iv.replaceAll('-', '+'), a.enc.iv.replaceAll('_', '/')]) {
    const copy = await openMessage({ ...(await msg({ t: 'x', r: null }, { id: 2 })), enc: { ...a.enc, iv } });
    assert.equal(copy.content, 'un', iv); // the decoder reads it the same way
    const list = [a, copy];
    markReplays(list);
    assert.deepEqual(list.map((m) => m.invalid), [false, true], iv);
  }
});
