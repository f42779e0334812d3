// The test chat server's conversation frames, administration and
// attachments, as members' clients see them over the socket and HTTP.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './index.mjs';
import { Bot, addBot } from '../support/bot.mjs';
import { apiRequest } from '../support/http.mjs';

const LIMIT = 30_000;
let server;
let control;
let srv;
const bots = [];
before(async () => { server = await startServer({ test: true }); control = server.control; srv = server.srv; });
after(() => server.close());
beforeEach(() => {
  for (const b of bots.splice(0)) b.close();
  control.reset();
  srv.keys.pageSize = 50;
});

async function member(name, { admin = false } = {}) {
  const acc = await addBot(server, name);
  if (admin) srv.state.users.get(acc.id).isAdmin = true;
  const bot = new Bot(server.url, acc);
  bots.push(bot);
  await bot.connect();
  return bot;
}
// A second socket of the same member.
async function device(bot) {
  const other = new Bot(server.url, { id: bot.id, token: bot.token, priv: bot.priv, publicKey: bot.publicKey });
  bots.push(other);
  return other.connect();
}
const api = (method, path, options) => apiRequest(server.url, method, path, options);
// Frames of a type a bot received after `from` (an index into its frames).
const since = (bot, from, type) => bot.frames.slice(from).filter((f) => f.t === type);
// A round trip through the server: every frame sent before it has been handled.
async function settle(...list) {
  for (const b of list) {
    const got = b.next('reactions', (f) => f.messageId === -1, 5000).catch(() => null);
    b.send({ t: 'react', id: -1, emoji: 'x' });
    await b.next('error', () => true, 5000);
    void got;
  }
}

function room(name = 'général') {
  const ch = srv.addChannel({ kind: 'text', name });
  return ch.id;
}
const post = (bot, channelId, extra = {}) => srv.addMessage({ channelId, userId: bot.id, enc: { k: 'k'.repeat(22), iv: 'aa', ct: 'bb' }, ...extra });

test('delete: the author or an administrator; anyone else gets an error frame and the message stays', { timeout: LIMIT }, async () => {
  const alice = await member('alice');
  const bruno = await member('bruno');
  const admin = await member('admin', { admin: true });
  const c = room();
  const m1 = post(alice, c);
  const m2 = post(alice, c);

  const refused = bruno.next('error');
  bruno.send({ t: 'delete', id: m1.id });
  assert.match((await refused).message, /tes messages/);
  assert.equal(srv.state.messages.get(c).length, 2);

  const seen = bruno.next('message:delete');
  alice.send({ t: 'delete', id: m1.id });
  assert.deepEqual(await seen, { t: 'message:delete', id: m1.id, channelId: c });

  const seen2 = alice.next('message:delete');
  admin.send({ t: 'delete', id: m2.id });
  assert.equal((await seen2).id, m2.id);
  assert.deepEqual(srv.state.messages.get(c), []);
  const later = await device(bruno);
  assert.equal(later.ready.channels.find((x) => x.id === c).lastMessageId, m2.id, 'a deletion does not make a read room of an unread one');
});

test('react toggles the member\'s reaction and sends the whole list to the room', { timeout: LIMIT }, async () => {
  const alice = await member('alice');
  const bruno = await member('bruno');
  const c = room();
  const m = post(alice, c);
  const steps = [
    [alice, '👍', [{ emoji: '👍', users: [alice.id] }]],
    [bruno, '👍', [{ emoji: '👍', users: [alice.id, bruno.id] }]],
    [bruno, '🎉', [{ emoji: '👍', users: [alice.id, bruno.id] }, { emoji: '🎉', users: [bruno.id] }]],
    [alice, '👍', [{ emoji: '👍', users: [bruno.id] }, { emoji: '🎉', users: [bruno.id] }]],
    [bruno, '👍', [{ emoji: '🎉', users: [bruno.id] }]],
    [bruno, '🎉', []],
  ];
  for (const [who, emoji, want] of steps) {
    const got = Promise.all([alice.next('reactions'), bruno.next('reactions')]);
    who.send({ t: 'react', id: m.id, emoji });
    for (const f of await got) assert.deepEqual(f, { t: 'reactions', messageId: m.id, channelId: c, reactions: want });
  }
  for (const emoji of ['', 'a b', 'x'.repeat(40), 5]) {
    const err = alice.next('error');
    alice.send({ t: 'react', id: m.id, emoji });
    await err;
  }
});

test('typing goes to the room\'s other members, not back to the typist, and not outside a private conversation', { timeout: LIMIT }, async () => {
  const alice = await member('alice');
  const aliceTablet = await device(alice);
  const bruno = await member('bruno');
  const chloe = await member('chloé');
  const c = room();
  const dm = srv.addChannel({ kind: 'dm', members: [alice.id, bruno.id] }).id;
  const marks = [alice, aliceTablet, chloe].map((b) => b.frames.length);
  const got = bruno.next('typing');
  alice.send({ t: 'typing', channelId: c });
  assert.deepEqual(await got, { t: 'typing', channelId: c, userId: alice.id });
  const inDm = bruno.next('typing');
  alice.send({ t: 'typing', channelId: dm });
  await inDm;
  await settle(alice, aliceTablet, chloe);
  assert.deepEqual(since(alice, marks[0], 'typing'), []);
  assert.deepEqual(since(aliceTablet, marks[1], 'typing'), []);
  assert.deepEqual(since(chloe, marks[2], 'typing').map((f) => f.channelId), [c]);
});

test('read marks only rise, clear the mentions and move on the member\'s other devices', { timeout: LIMIT }, async () => {
  const alice = await member('alice');
  const phone = await device(alice);
  const bruno = await member('bruno');
  const c = room();
  const ids = [post(bruno, c).id, post(bruno, c).id, post(bruno, c).id];
  srv.state.mentions.set(alice.id, new Map([[c, 2]]));

  const moved = phone.next('read');
  alice.send({ t: 'read', channelId: c, messageId: ids[1] });
  assert.deepEqual(await moved, { t: 'read', channelId: c, messageId: ids[1] });
  const mark = phone.frames.length;
  alice.send({ t: 'read', channelId: c, messageId: ids[0] });
  alice.send({ t: 'read', channelId: c, messageId: ids[1] });
  await settle(alice, phone);
  assert.deepEqual(since(phone, mark, 'read'), [], 'a lower or equal mark is not sent on');
  alice.send({ t: 'read', channelId: c, messageId: 1e9 });
  await settle(alice);

  const again = await device(alice);
  assert.deepEqual(again.ready.reads, { [c]: ids[2] }, 'never beyond the last message, never lower');
  assert.deepEqual(again.ready.mentions, {});
});

test('mentions: named members, everyone, every message of a private conversation; counted in ready with lastMessageId', { timeout: LIMIT }, async () => {
  const alice = await member('alice');
  const bruno = await member('bruno');
  const chloe = await member('chloé');
  const c = room();
  const dm = srv.addChannel({ kind: 'dm', members: [alice.id, bruno.id] }).id;
  srv.putEnvelope(c, 'k'.repeat(22), alice.id, 'w');
  const enc = { k: 'k'.repeat(22), iv: 'aa', ct: 'bb' };
  const sends = [
    [c, { users: [bruno.id], everyone: false }],
    [c, { users: [], everyone: true }],
    [c, { users: [alice.id], everyone: false }],
    [dm, { users: [], everyone: false }],
  ];
  let last;
  const lastIn = {};
  for (const [channelId, mentions] of sends) {
    const echo = alice.next('message', (f) => f.nonce === `n${channelId}${JSON.stringify(mentions)}`);
    alice.send({ t: 'send', channelId, enc, mentions, replyTo: null, attachmentId: null, nonce: `n${channelId}${JSON.stringify(mentions)}` });
    last = (await echo).message;
    lastIn[channelId] = last.id;
  }
  const b = await device(bruno);
  const ch = await device(chloe);
  const a = await device(alice);
  assert.deepEqual(b.ready.mentions, { [c]: 2, [dm]: 1 });
  assert.deepEqual(ch.ready.mentions, { [c]: 1 });
  assert.deepEqual(a.ready.mentions, {}, 'never for the author');
  assert.deepEqual(a.ready.reads, lastIn, 'the author has read what they wrote');
  assert.deepEqual(b.ready.reads, {});
  assert.equal(b.ready.channels.find((x) => x.id === dm).lastMessageId, last.id);
});

test('dm:open finds or makes the private conversation and names the asker as createdBy', { timeout: LIMIT }, async () => {
  const alice = await member('alice');
  const bruno = await member('bruno');
  const mine = alice.next('channel');
  const theirs = bruno.next('channel');
  alice.send({ t: 'dm:open', userId: bruno.id });
  const a = await mine;
  const b = await theirs;
  assert.equal(a.createdBy, alice.id);
  assert.equal(b.createdBy, undefined);
  assert.deepEqual([a.channel.kind, a.channel.members], ['dm', [alice.id, bruno.id]]);
  const again = bruno.next('channel');
  bruno.send({ t: 'dm:open', userId: alice.id });
  const c = await again;
  assert.equal(c.channel.id, a.channel.id);
  assert.equal(c.createdBy, bruno.id);
  for (const userId of [alice.id, 999]) {
    const err = alice.next('error');
    alice.send({ t: 'dm:open', userId });
    await err;
  }
});

test('history: newest page first, older pages with before, 404 for a room one cannot see', { timeout: LIMIT }, async () => {
  const alice = await member('alice');
  const bruno = await member('bruno');
  const chloe = await member('chloé');
  srv.keys.pageSize = 2;
  const c = room();
  const ids = [1, 2, 3].map(() => post(alice, c).id);
  const first = await api('GET', `/api/messages?channel=${c}`, { token: alice.token });
  assert.deepEqual([first.json.messages.map((m) => m.id), first.json.hasMore], [ids.slice(1), true]);
  const older = await api('GET', `/api/messages?channel=${c}&before=${ids[1]}`, { token: alice.token });
  assert.deepEqual([older.json.messages.map((m) => m.id), older.json.hasMore], [[ids[0]], false]);
  const dm = srv.addChannel({ kind: 'dm', members: [alice.id, bruno.id] }).id;
  assert.equal((await api('GET', `/api/messages?channel=${dm}`, { token: chloe.token })).status, 404);
  assert.equal((await api('GET', '/api/messages?channel=424242', { token: alice.token })).status, 404);
  assert.equal((await api('GET', `/api/messages?channel=${c}&before=abc`, { token: alice.token })).status, 400);
});

test('rooms: any member creates (createdBy), only administrators rename or delete', { timeout: LIMIT }, async () => {
  const admin = await member('admin', { admin: true });
  const bruno = await member('bruno');
  const made = admin.next('channel');
  bruno.send({ t: 'channel:create', name: '  jeux-video ', topic: ' Le soir ', kind: 'text' });
  const { channel, createdBy } = await made;
  assert.equal(createdBy, bruno.id);
  assert.deepEqual([channel.name, channel.topic, channel.kind, channel.lastMessageId, channel.keyId], ['jeux-video', 'Le soir', 'text', 0, null]);

  for (const frame of [
    { t: 'channel:update', id: channel.id, name: 'x', topic: '' },
    { t: 'channel:delete', id: channel.id },
  ]) {
    const err = bruno.next('error');
    bruno.send(frame);
    assert.equal((await err).message, 'Réservé aux admins.');
  }
  for (const frame of [
    { t: 'channel:create', name: '   ', topic: '', kind: 'text' },
    { t: 'channel:create', name: 'x'.repeat(33), topic: '', kind: 'text' },
    { t: 'channel:create', name: 'ok', topic: 'x'.repeat(121), kind: 'text' },
    { t: 'channel:create', name: 'ok', topic: '', kind: 'dm' },
  ]) {
    const err = bruno.next('error');
    bruno.send(frame);
    await err;
  }

  const renamed = bruno.next('channel');
  admin.send({ t: 'channel:update', id: channel.id, name: 'jeux', topic: '' });
  const r = await renamed;
  assert.deepEqual([r.channel.id, r.channel.name, r.channel.topic, r.createdBy], [channel.id, 'jeux', '', undefined]);

  const gone = bruno.next('channel:delete');
  admin.send({ t: 'channel:delete', id: channel.id });
  assert.deepEqual(await gone, { t: 'channel:delete', id: channel.id });
  assert.equal(srv.state.channels.has(channel.id), false);
});

test('colour: 0 to 7 answered with the record and announced; anything else refused with a text', { timeout: LIMIT }, async () => {
  const alice = await member('alice');
  const bruno = await member('bruno');
  const seen = bruno.next('user', (f) => f.user.id === alice.id);
  const ok = await api('POST', '/api/color', { token: alice.token, body: { color: 7 } });
  assert.deepEqual([ok.status, ok.json.user.color], [200, 7]);
  assert.equal((await seen).user.color, 7);
  for (const color of [8, -1, 2.5, '3', null]) {
    const r = await api('POST', '/api/color', { token: alice.token, body: { color } });
    assert.equal(r.status, 400);
    assert.equal(typeof r.json.error, 'string');
  }
  assert.equal(srv.state.users.get(alice.id).color, 7);
});

test('administration: non-administrators get 403 and a French text; invitations serve once', { timeout: LIMIT }, async () => {
  const admin = await member('admin', { admin: true });
  const bruno = await member('bruno');
  for (const [path, body] of [['/api/invites', undefined], ['/api/users/remove', { userId: admin.id }]]) {
    const r = await api('POST', path, { token: bruno.token, body });
    assert.deepEqual([r.status, r.json], [403, { error: 'Réservé aux admins.' }]);
  }
  const inv = await api('POST', '/api/invites', { token: admin.token });
  const code = new URL(inv.json.url).searchParams.get('invite');
  assert.match(code, /^[A-Za-z0-9_-]+$/);
  assert.equal(inv.json.url, `${server.url}/?invite=${code}`);
  assert.equal((await api('GET', `/api/invite?code=${code}`)).json.valid, true);
  srv.state.invites.get(code).used = true;
  assert.equal((await api('GET', `/api/invite?code=${code}`)).json.valid, false);
});

test('removing a member: flagged and announced, sockets closed with 4003, token refused, rooms flagged for a new key', { timeout: LIMIT }, async () => {
  const admin = await member('admin', { admin: true });
  const bruno = await member('bruno');
  const c = room();
  const keyId = 'q'.repeat(22);
  srv.state.channels.get(c).keyId = keyId;
  srv.putEnvelope(c, keyId, bruno.id, 'w');
  const closed = new Promise((r) => bruno.ws.on('close', (code) => r(code)));
  const seen = admin.next('user', (f) => f.user.id === bruno.id);
  const rotate = admin.next('keys:rotate');
  const r = await api('POST', '/api/users/remove', { token: admin.token, body: { userId: bruno.id } });
  assert.equal(r.status, 200);
  assert.equal(await closed, 4003);
  assert.equal((await seen).user.removed, true);
  assert.deepEqual((await rotate).channelIds, [c]);
  assert.equal((await api('GET', '/api/me', { token: bruno.token })).status, 401);
  assert.deepEqual(srv.envelopesOf(bruno.id), []);
  for (const body of [{ userId: bruno.id }, { userId: admin.id }, { userId: 'x' }]) {
    assert.notEqual((await api('POST', '/api/users/remove', { token: admin.token, body })).status, 200);
  }
});

test('uploads: ciphertext only, within the limit, downloaded by the uploader and by who sees the message', { timeout: LIMIT }, async () => {
  const alice = await member('alice');
  const bruno = await member('bruno');
  const chloe = await member('chloé');
  control.uploadLimit(1000);
  const bytes = Buffer.from(Array.from({ length: 1000 }, (_, i) => i % 251));
  const enc = { 'x-encrypted': '1', 'content-type': 'application/octet-stream' };

  const plain = await api('POST', '/api/upload', { token: alice.token, raw: bytes, headers: { 'content-type': 'application/octet-stream' } });
  assert.equal(plain.status, 400);
  const big = await api('POST', '/api/upload', { token: alice.token, raw: Buffer.alloc(1001), headers: enc });
  assert.equal(big.status, 413);
  assert.equal(typeof big.json.error, 'string');
  assert.equal((await api('POST', '/api/upload', { raw: bytes, headers: enc })).status, 401);

  const up = await api('POST', '/api/upload', { token: alice.token, raw: bytes, headers: enc });
  assert.equal(up.status, 200);
  const { id } = up.json.attachment;
  const mine = await api('GET', `/uploads/${id}`, { token: alice.token });
  assert.deepEqual([mine.status, Buffer.compare(mine.buf, bytes)], [200, 0]);
  assert.equal((await api('GET', `/uploads/${id}`, { token: bruno.token })).status, 404, 'not before it is sent');
  assert.equal((await api('GET', `/uploads/${id}`)).status, 401);
  assert.equal((await api('GET', '/uploads/nope', { token: alice.token })).status, 404);

  const dm = srv.addChannel({ kind: 'dm', members: [alice.id, bruno.id] }).id;
  const echo = alice.next('message', (f) => f.nonce === 'f1');
  alice.send({ t: 'send', channelId: dm, enc: { k: 'k'.repeat(22), iv: 'aa', ct: 'bb' }, mentions: {}, replyTo: null, attachmentId: id, nonce: 'f1' });
  assert.deepEqual((await echo).message.attachment, { id, size: 1000 });
  assert.equal((await api('GET', `/uploads/${id}`, { token: bruno.token })).status, 200);
  assert.equal((await api('GET', `/uploads/${id}`, { token: chloe.token })).status, 404);

  const err = chloe.next('error');
  const c = room();
  chloe.send({ t: 'send', channelId: c, enc: { k: 'k'.repeat(22), iv: 'aa', ct: 'bb' }, mentions: {}, replyTo: null, attachmentId: id, nonce: 'f2' });
  assert.equal((await err).nonce, 'f2', 'an upload of someone else cannot be attached');
  assert.equal(alice.ready.maxUploadBytes, 10 * 1024 * 1024);
  assert.equal((await device(alice)).ready.maxUploadBytes, 1000, 'the limit in force is the one announced');
  assert.deepEqual(control.uploads().map((u) => [u.id, u.owner, u.size]), [[id, alice.id, 1000]]);
});
