// Sending from the browser: the first message of a room makes and announces
// a key before any message uses it, messages go out in order, refused keys
// are replaced silently, a lost link fails the message; simulated members
// open what the browser sent.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setup, sleep } from './keys-harness.mjs';
import { addBot, Bot } from '../support/bot.mjs';

async function world(t) {
  const g = await setup();
  t.after(() => g.close());
  const accs = { ana: await addBot(g.server, 'ana'), cat: await addBot(g.server, 'cat'), dan: await addBot(g.server, 'dan') };
  g.srv.state.users.get(accs.dan.id).removed = true;
  const room = g.srv.addChannel({ kind: 'text', name: 'g' });
  const bob = await g.device('bob');
  const ana = await new Bot(g.server.url, accs.ana).connect();
  t.after(() => ana.close());
  const inFrames = () => g.control.framesIn(undefined, bob.id).filter((f) => f.t === 'keys:new' || f.t === 'send');
  return { ...g, accs, room, bob, ana, inFrames };
}

test('three sends while the key is made: keys:new then the three messages, each readable by a member', async (t) => {
  const w = await world(t);
  const { bob, ana, room, accs } = w;
  const gotKey = ana.next('keys');
  await bob.page.evaluate((id) => ['un @ana', 'deux @tous', 'trois'].map((x) => window.__t.queue(id, x)), room.id);
  await w.control.waitFor(() => w.inFrames().length >= 4, { what: 'frames' });
  await sleep(200);
  const frames = w.inFrames();
  assert.deepEqual(frames.map((f) => f.t), ['keys:new', 'send', 'send', 'send']);
  const [kn, ...sends] = frames;
  assert.deepEqual(kn.items.map((i) => i.userId).sort(), [accs.ana.id, accs.cat.id, bob.id].sort());
  assert.ok(sends.every((s) => s.enc.k === kn.keyId));
  assert.deepEqual(sends.map((s) => s.mentions), [{ users: [accs.ana.id], everyone: false }, { users: [], everyone: true }, { users: [], everyone: false }]);
  await gotKey;
  const fromBob = () => ana.frames.filter((f) => f.t === 'message' && f.message.userId === bob.id);
  await w.control.waitFor(() => fromBob().length === 3, { what: 'messages at ana' });
  const mine = ana.frames.filter((f) => f.t === 'message' && f.message.userId === bob.id).map((f) => f.message);
  assert.deepEqual(await Promise.all(mine.map((m) => ana.read(m))), [{ t: 'un @ana', r: null }, { t: 'deux @tous', r: null }, { t: 'trois', r: null }]);
  assert.equal(await ana.read(mine[0], accs.ana.id), null); // bound to its author
  // the echoes clear the pending copies; the next message uses the same key
  await bob.page.waitForFunction(() => window.__t.S.pending.size === 0);
  await bob.page.evaluate((id) => window.__t.queue(id, 'quatre'), room.id);
  await w.control.waitFor(() => w.inFrames().length === 5, { what: 'fourth send' });
  assert.equal(w.inFrames()[4].enc.k, kn.keyId);
});

test('refused keys: re-keyed silently up to three times, then the message fails', async (t) => {
  const w = await world(t);
  const { bob, room, srv } = w;
  srv.keys.staleKey = 2;
  await bob.page.evaluate((id) => window.__t.queue(id, 'têtu'), room.id);
  await bob.page.waitForFunction(() => window.__t.S.pending.size === 0);
  const frames = w.inFrames();
  assert.deepEqual(frames.map((f) => f.t), ['keys:new', 'send', 'keys:new', 'send', 'keys:new', 'send']);
  assert.equal(new Set(frames.filter((f) => f.t === 'send').map((f) => f.enc.k)).size, 3);
  assert.equal(await bob.page.locator('.toast').count(), 0);

  srv.keys.staleKey = 4;
  w.control.clearLog();
  await bob.page.evaluate((id) => window.__t.queue(id, 'abandon'), room.id);
  await bob.page.locator('.toast', { hasText: 'Envoi impossible pour l’instant. Réessaie.' }).waitFor();
  assert.equal(w.inFrames().filter((f) => f.t === 'send').length, 4);
  assert.equal(await bob.page.evaluate(() => window.__t.S.pending.size), 0);
});

test('the link lost right after keys:new: the message is not confirmed, the announced key serves the next one', async (t) => {
  const w = await world(t);
  const { bob, room, srv, control } = w;
  srv.keys.after.set('keys:new', [({ client }) => client.ws.terminate()]);
  await bob.page.evaluate((id) => window.__t.queue(id, 'perdu'), room.id);
  await control.waitFor((log) => log.some((e) => e.kind === 'close' && e.userId === bob.id), { what: 'close' });
  srv.keys.after.clear();
  const first = w.inFrames();
  assert.equal(first[0].t, 'keys:new');
  // reconnected: the new ready drops the unconfirmed copy
  await control.waitFor((log) => log.filter((e) => e.kind === 'open' && e.userId === bob.id).length >= 2, { what: 'reconnection', timeout: 15000 });
  await bob.page.waitForFunction(() => window.__t.S.connected && window.__t.S.pending.size === 0, null, { timeout: 15000 });
  await bob.page.evaluate((id) => window.__t.queue(id, 'retrouvé'), room.id);
  await control.waitFor(() => w.inFrames().some((f) => f.t === 'send'), { what: 'send' });
  const after = w.inFrames().slice(first.length);
  assert.deepEqual(after.map((f) => f.t), ['send']);
  assert.equal(after[0].enc.k, first[0].keyId);
});

test('the link down before the job runs: the text comes back and nothing is announced', async (t) => {
  const w = await world(t);
  const { bob, room } = w;
  await bob.page.evaluate((id) => {
    window.__t.S.connected = false;
    document.getElementById('input').value = '';
    window.__t.S.current = id;
    window.__t.queue(id, 'hors ligne');
  }, room.id);
  await bob.page.locator('.toast', { hasText: 'Pas de connexion. Réessaie dans un instant.' }).waitFor();
  assert.equal(await bob.page.locator('#input').inputValue(), 'hors ligne');
  const state = await bob.page.evaluate((id) => [window.__t.S.pending.size, window.__t.K.keys.size, window.__t.S.channels.get(id).keyId], room.id);
  assert.deepEqual(state, [0, 0, null]);
  assert.deepEqual(w.inFrames(), []);
});
