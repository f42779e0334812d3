// What the client relies on from the test chat server.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import WebSocket from 'ws';
import * as Q from '../../dist/crypto.js';
import { startServer, originAllowed } from './index.mjs';
import { apiRequest } from '../support/http.mjs';

// A hang fails its test instead of stalling the suite.
const LIMIT = 60_000;

let server;
let control;
before(async () => { server = await startServer({ test: true }); control = server.control; });
after(() => server.close());
beforeEach(() => control.reset());

const api = (method, path, body, { token, headers } = {}) => apiRequest(server.url, method, path, { body, token, headers });

// Opens a socket and resolves with { ws, protocol, first frame | close code }.
function openSocket(protocols) {
  return new Promise((resolve) => {
    const ws = new WebSocket(server.url.replace(/^http/, 'ws') + '/ws', protocols);
    const out = { ws, frames: [] };
    ws.on('open', () => { out.protocol = ws.protocol; });
    ws.on('message', (d) => { out.frames.push(JSON.parse(d)); resolve(out); });
    ws.on('close', (code) => { out.code = code; resolve(out); });
    ws.on('error', () => {});
  });
}
const closed = (ws) => new Promise((r) => (ws.readyState === 3 ? r() : ws.on('close', (code) => r(code))));

async function register(username, password, invite = control.invite().code) {
  const salt = Q.newSalt();
  const keys = await Q.fromPassword(password, salt);
  const id = await Q.newIdentity(keys.lock);
  const r = await api('POST', '/api/register', {
    invite, username, auth: keys.auth, salt, publicKey: id.publicKey, privateKey: id.privateKey,
  });
  return { ...r, keys, id, salt };
}

test('the socket selects "ostrel", sends ready first, and closes a bad token with 4001', { timeout: LIMIT }, async () => {
  await control.seed();
  const token = control.token('alice');
  const good = await openSocket(['ostrel', `ostrel.${token}`]);
  assert.equal(good.protocol, 'ostrel');
  const ready = good.frames[0];
  assert.equal(ready.t, 'ready');
  assert.equal(ready.me.username, 'alice');
  for (const f of ['appName', 'maxUploadBytes', 'users', 'channels', 'reads', 'mentions', 'pushKey', 'keys']) assert.ok(f in ready, f);
  // alice sees the private conversation she is in; chloé does not.
  assert.ok(ready.channels.some((c) => c.kind === 'dm'));
  assert.ok(ready.keys.mine.length >= 3);
  good.ws.close();

  for (const protocols of [['ostrel', 'ostrel.nope'], ['ostrel'], ['ostrel', `ostrel.${token}x`]]) {
    const bad = await openSocket(protocols);
    assert.equal(bad.code, 4001, protocols.join());
    assert.equal(bad.frames.length, 0);
  }
  const chloe = await openSocket(['ostrel', `ostrel.${control.token('chloé')}`]);
  assert.ok(!chloe.frames[0].channels.some((c) => c.kind === 'dm'));
  chloe.ws.close();
});

test('invitations serve once; prelogin of an unknown name gives a stable salt', { timeout: LIMIT }, async () => {
  const { code } = control.invite();
  assert.deepEqual((await api('GET', `/api/invite?code=${code}`)).json, { valid: true });
  const first = await register('zoé', 'motdepasse-1', code);
  assert.equal(first.status, 200);
  assert.match(first.json.token, /^[A-Za-z0-9_-]{43}$/);
  assert.equal((await api('GET', `/api/invite?code=${code}`)).json.valid, false);
  const again = await register('yann', 'motdepasse-2', code);
  assert.equal(again.status, 400);
  assert.equal(again.json.error, 'Ce lien d’invitation n’est plus valable.');
  assert.equal((await register('ZOÉ', 'motdepasse-3')).status, 409);

  const a = await api('POST', '/api/prelogin', { username: 'personne' });
  const b = await api('POST', '/api/prelogin', { username: 'personne' });
  assert.match(a.json.salt, /^[A-Za-z0-9_-]{22}$/);
  assert.equal(a.json.salt, b.json.salt);
  assert.equal((await api('POST', '/api/prelogin', { username: 'zoé' })).json.salt, first.salt);

  const wrong = await api('POST', '/api/login', { username: 'zoé', auth: first.keys.auth.replace(/^./, (c) => (c === 'A' ? 'B' : 'A')) });
  assert.equal(wrong.status, 401);
  const ok = await api('POST', '/api/login', { username: ' zoé ', auth: first.keys.auth });
  assert.equal(ok.status, 200);
  assert.equal(ok.json.identity.privateKey, first.id.privateKey);
});

test('CORS: the shells and loopback pages, never credentials; errors are JSON', { timeout: LIMIT }, async () => {
  for (const [origin, allowed] of [
    ['ostrel://localhost', true], ['https://ostrel.localhost', true], ['http://127.0.0.1:5555', true],
    ['http://localhost:1', true], ['https://evil.example', false], ['null', false], [undefined, false],
    ['http://ostrel.localhost', false], ['https://ostrel.localhost:8443', false], ['https://a.ostrel.localhost', false],
    ['https://ostrel.localhost.evil.example', false],
  ]) assert.equal(originAllowed(origin), allowed, String(origin));
  const pre = await fetch(`${server.url}/api/login`, {
    method: 'OPTIONS',
    headers: { origin: 'ostrel://localhost', 'access-control-request-method': 'POST', 'access-control-request-headers': 'authorization, content-type' },
  });
  assert.equal(pre.headers.get('access-control-allow-origin'), 'ostrel://localhost');
  assert.match(pre.headers.get('access-control-allow-headers'), /authorization/);
  assert.match(pre.headers.get('access-control-allow-headers'), /x-encrypted/);
  assert.equal(pre.headers.get('access-control-allow-credentials'), null);
  const foreign = await api('GET', '/api/me', null, { headers: { origin: 'https://evil.example' } });
  assert.equal(foreign.headers.get('access-control-allow-origin'), null);
  assert.equal(foreign.status, 401);
  assert.equal(typeof foreign.json.error, 'string');
  assert.equal(foreign.headers.get('set-cookie'), null);
});

test('password change keeps the caller, ends the other logins with 4002, replaces envelopes', { timeout: LIMIT }, async () => {
  const fx = await control.seed();
  const alice = fx.members.alice;
  const t1 = control.token('alice');
  const t2 = control.token('alice');
  const s1 = await openSocket(['ostrel', `ostrel.${t1}`]);
  const s2 = await openSocket(['ostrel', `ostrel.${t2}`]);
  const salt = (await api('POST', '/api/prelogin', { username: 'alice' })).json.salt;
  const cur = await Q.fromPassword(alice.password, salt);
  const nsalt = Q.newSalt();
  const next = await Q.fromPassword('nouveau-secret', nsalt);
  const id = await Q.newIdentity(next.lock);
  const room = fx.rooms.general;
  const wrapped = await Q.wrapKey(room.raw, id.publicKey, { channelId: room.id, keyId: room.keyId, userId: alice.id });
  const body = { current: cur.auth, next: next.auth, salt: nsalt, publicKey: id.publicKey, privateKey: id.privateKey,
    envelopes: [{ channelId: room.id, keyId: room.keyId, wrapped }] };
  assert.equal((await api('POST', '/api/password', { ...body, current: next.auth }, { token: t1 })).status, 403);
  const ok = await api('POST', '/api/password', body, { token: t1 });
  assert.equal(ok.status, 200);
  assert.equal(await closed(s2.ws), 4002);
  assert.equal(s1.ws.readyState, WebSocket.OPEN);
  assert.equal((await api('GET', '/api/me', null, { token: t2 })).status, 401);
  assert.equal((await api('GET', '/api/me', null, { token: t1 })).status, 200);
  const keys = await api('GET', '/api/keys/me', null, { token: t1 });
  assert.deepEqual(keys.json, { salt: nsalt, publicKey: id.publicKey, privateKey: id.privateKey });
  assert.deepEqual(control.srv.envelopesOf(alice.id), [{ channelId: room.id, keyId: room.keyId, wrapped }]);
  // The log never holds the proofs nor the tokens (header or subprotocol).
  const log = JSON.stringify(control.log);
  for (const secret of [cur.auth, next.auth, t1, t2]) assert.ok(!log.includes(secret));
  s1.ws.close();
});

test('provisional password: login without sealed key, exchange only with the provisional proof; logout revokes', { timeout: LIMIT }, async () => {
  await control.seed();
  await control.setProvisional('bruno', 'provisoire-1');
  const salt = (await api('POST', '/api/prelogin', { username: 'bruno' })).json.salt;
  const p = await Q.fromPassword('provisoire-1', salt);
  const login = await api('POST', '/api/login', { username: 'bruno', auth: p.auth });
  assert.equal(login.status, 200);
  assert.equal(login.json.identity.privateKey, '');
  const token = login.json.token;
  const nsalt = Q.newSalt();
  const next = await Q.fromPassword('mon-secret-1', nsalt);
  const id = await Q.newIdentity(next.lock);
  const body = { auth: p.auth, next: next.auth, salt: nsalt, publicKey: id.publicKey, privateKey: id.privateKey };
  assert.equal((await api('POST', '/api/keys/identity', { ...body, auth: next.auth }, { token })).status, 403);
  assert.equal((await api('POST', '/api/keys/identity', body, { token })).status, 200);
  assert.equal((await api('POST', '/api/keys/identity', body, { token })).status, 409);
  assert.equal((await api('GET', '/api/me', null, { token })).json.user.publicKey, id.publicKey);

  const legacy = await control.addUser({ username: 'ancien', legacy: true });
  assert.deepEqual((await api('GET', '/api/keys/me', null, { token: legacy.token })).json, { salt: '', publicKey: '', privateKey: '' });

  const out = await api('POST', '/api/logout', null, { token });
  assert.equal(out.status, 200);
  assert.equal((await api('GET', '/api/me', null, { token })).status, 401);
});

test('scripted failures: status with body, text that is not JSON, refused connection', { timeout: LIMIT }, async () => {
  control.fail('/api/me', { status: 503, raw: 'pas du json' }, { times: 1 });
  const r = await api('GET', '/api/me');
  assert.equal(r.status, 503);
  assert.equal(r.text, 'pas du json');
  assert.equal((await api('GET', '/api/me')).status, 401);
  control.fail('/api/prelogin', { refuse: true });
  await assert.rejects(api('POST', '/api/prelogin', { username: 'x' }));
  control.clearFailure();
  const t = (await control.addUser({ username: 'dora', legacy: true })).token;
  control.fail('/ws', { refuse: true }, { times: 1 });
  const refused = await openSocket(['ostrel', `ostrel.${t}`]);
  assert.equal(refused.code, 1006);
  const ok = await openSocket(['ostrel', `ostrel.${t}`]);
  assert.equal(ok.frames[0].t, 'ready');
  ok.ws.close();
});
