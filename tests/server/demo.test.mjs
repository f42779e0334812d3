// The demo server as a user meets it: register through the printed link,
// read the simulated member's history, get an answer when mentioning her,
// and come back after a restart with the same login and the same keys;
// --fresh forgets everything. The administrator's invitation it prints
// beside the member's makes an administrator.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Bot, Q } from '../support/bot.mjs';
import { encode, decode } from './persist.mjs';

const LIMIT = 120_000;
const MAIN = join(dirname(fileURLToPath(import.meta.url)), 'main.mjs');
const home = mkdtempSync(join(tmpdir(), 'ostrel-demo-test-'));
after(() => rmSync(home, { recursive: true, force: true }));

// Starts the demo and resolves with its address and invitation links (the
// member's, then the administrator's).
function startDemo(...extra) {
  const child = spawn(process.execPath, [MAIN, '--demo', '--port', '0', ...extra], {
    env: { ...process.env, XDG_DATA_HOME: home },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  return new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => {
      out += d;
      const url = /: (http:\/\/\S+)/.exec(out)?.[1];
      const link = /\n\s+(http:\/\/\S+\?invite=\S+)/.exec(out)?.[1];
      const adminLink = /administrateur[^\n]*\n\s+(http:\/\/\S+\?invite=\S+)/.exec(out)?.[1];
      if (url && link && adminLink) resolve({ child, url, link, adminLink });
    });
    child.on('exit', (code) => reject(new Error(`demo ended (${code}): ${err}`)));
  });
}
const stop = ({ child }) => new Promise((r) => { child.on('exit', r); child.kill('SIGTERM'); });

async function register(url, link, username, password) {
  const salt = Q.newSalt();
  const keys = await Q.fromPassword(password, salt);
  const id = await Q.newIdentity(keys.lock);
  const invite = new URL(link).searchParams.get('invite');
  const res = await fetch(`${url}/api/register`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ invite, username, auth: keys.auth, salt, publicKey: id.publicKey, privateKey: id.privateKey }),
  });
  const body = await res.json();
  assert.equal(res.status, 200, body.error);
  return { id: body.user.id, isAdmin: body.user.isAdmin, token: body.token, priv: id.priv, publicKey: id.publicKey };
}

const waitUntil = async (pred, what) => {
  for (let i = 0; i < 250; i++) {
    const v = await pred();
    if (v) return v;
    await new Promise((r) => setTimeout(r, 40));
  }
  throw new Error(`timed out: ${what}`);
};

test('the demo keeps a newcomer\'s login and keys across a restart, and --fresh forgets them', { timeout: LIMIT }, async () => {
  let demo = await startDemo('--fresh');
  const account = await register(demo.url, demo.link, 'zoé', 'un mot de passe de test');
  const st = statSync(join(home, 'ostrel-demo'));
  assert.equal(st.mode & 0o777, 0o700);
  assert.equal(statSync(join(home, 'ostrel-demo', 'state.json')).mode & 0o777, 0o600);

  let zoe = await new Bot(demo.url, account).connect();
  const camille = zoe.ready.users.find((u) => u.username === 'camille');
  assert.ok(camille && camille.online, 'the simulated member is online');
  const general = zoe.ready.channels.find((c) => c.name === 'général');
  // the simulated member passes the room's key on to the newcomer
  await waitUntil(() => zoe.raw.has(`${general.id}:${general.keyId}`), 'the room key');

  const history = async (bot) => {
    const res = await fetch(`${demo.url}/api/messages?channel=${general.id}`, { headers: { authorization: `Bearer ${bot.token}` } });
    const { messages } = await res.json();
    return Promise.all(messages.map(async (m) => ({ m, p: await bot.read(m) })));
  };
  const before = await history(zoe);
  const hers = before.filter(({ m }) => m.userId === camille.id);
  assert.ok(before.every(({ p }) => p && typeof p.t === 'string'), 'every message opens with the shared key');
  assert.ok(hers.some(({ m }) => m.reply), 'a reply');
  assert.ok(hers.some(({ p }) => p.t.includes('@bruno')), 'a mention');
  assert.ok(hers.some(({ m, p }) => m.editedAt && p.e === m.id), 'an edit');
  assert.ok(before.some(({ m }) => m.reactions.some((r) => r.users.includes(camille.id))), 'a reaction');

  // a mention of the simulated member gets an answer in the same room
  const answer = zoe.next('message', (f) => f.message.userId === camille.id && f.message.reply?.id !== undefined, 15000);
  const mine = await zoe.say(general.id, general.keyId, 'Salut @camille, ça va ?');
  const got = (await answer).message;
  assert.equal(got.reply.id, mine.id);
  assert.match((await zoe.read(got)).t, /zoé/);
  // In a voice room when the demo stops (its socket closed, within the
  // grace that keeps its place): a participation lives only as long as
  // the server.
  const lounge = zoe.ready.channels.find((c) => c.kind === 'voice');
  const joined = zoe.next('voice:joined');
  zoe.send({ t: 'voice:join', channelId: lounge.id });
  await joined;
  zoe.close();

  await stop(demo);
  demo = await startDemo();
  zoe = await new Bot(demo.url, account).connect();
  assert.equal(zoe.ready.me.username, 'zoé', 'the saved login still works');
  assert.equal(zoe.ready.voice, undefined, 'no voice room holds anyone after a restart');
  assert.equal(zoe.ready.users.find((u) => u.id === camille.id).publicKey, camille.publicKey, 'same keys');
  assert.ok(zoe.raw.has(`${general.id}:${general.keyId}`));
  const after = await history(zoe);
  assert.ok(after.length >= before.length + 2 && after.every(({ p }) => p));
  zoe.close();

  await stop(demo);
  demo = await startDemo('--fresh');
  const res = await fetch(`${demo.url}/api/me`, { headers: { authorization: `Bearer ${account.token}` } });
  assert.equal(res.status, 401);
  await stop(demo);
});

test('the administrator\'s invitation makes an administrator, once; the member\'s makes a member', { timeout: LIMIT }, async () => {
  const demo = await startDemo('--fresh');
  try {
    assert.notEqual(demo.adminLink, demo.link);
    const invite = (account) => fetch(`${demo.url}/api/invites`, { method: 'POST', headers: { authorization: `Bearer ${account.token}` } });
    const ana = await register(demo.url, demo.adminLink, 'ana', 'un mot de passe de test');
    const marc = await register(demo.url, demo.link, 'marc', 'un autre mot de passe');
    assert.equal(ana.isAdmin, true);
    assert.equal(marc.isAdmin, false);
    // The administrator's side works for her, not for him.
    const made = await invite(ana);
    assert.equal(made.status, 200);
    assert.match((await made.json()).url, /\?invite=/);
    assert.equal((await invite(marc)).status, 403);
    // Everyone else sees her as an administrator.
    const bot = await new Bot(demo.url, marc).connect();
    assert.equal(bot.ready.users.find((u) => u.id === ana.id).isAdmin, true);
    bot.close();
    // The link is single-use like any invitation.
    const again = await fetch(`${demo.url}/api/invite?code=${new URL(demo.adminLink).searchParams.get('invite')}`);
    assert.deepEqual(await again.json(), { valid: false });
  } finally {
    await stop(demo);
  }
});

test('the state form keeps Maps, Sets, bytes and objects that look like them', () => {
  const value = {
    users: new Map([[1, { id: 1, authHash: Buffer.from([1, 2, 3]) }]]),
    reads: new Map([[1, new Map([[7, 9]])]]),
    ids: new Set(['a']),
    odd: { $map: 'not a map' },
    list: [new Map(), null, 'x'],
  };
  const back = decode(JSON.parse(JSON.stringify(encode(value))));
  assert.deepEqual(back, value);
  assert.ok(back.users instanceof Map && back.reads.get(1) instanceof Map && Buffer.isBuffer(back.users.get(1).authHash));
});

test('an unreadable saved state stops the demo with one line and is left as it was', { timeout: 30_000 }, async () => {
  const other = mkdtempSync(join(tmpdir(), 'ostrel-demo-bad-'));
  try {
    const { mkdirSync, writeFileSync, readFileSync } = await import('node:fs');
    mkdirSync(join(other, 'ostrel-demo'), { mode: 0o700 });
    const file = join(other, 'ostrel-demo', 'state.json');
    for (const text of ['{"users": [', '{"format": 99}']) {
      writeFileSync(file, text, { mode: 0o600 });
      const child = spawn(process.execPath, [MAIN, '--demo', '--port', '0'], { env: { ...process.env, XDG_DATA_HOME: other } });
      let err = '';
      child.stderr.on('data', (d) => { err += d; });
      const code = await new Promise((r) => child.on('exit', r));
      assert.equal(code, 4);
      assert.equal(err.trim().split('\n').length, 1, err);
      assert.match(err, /--fresh/);
      assert.equal(readFileSync(file, 'utf8'), text);
    }
  } finally {
    rmSync(other, { recursive: true, force: true });
  }
});
