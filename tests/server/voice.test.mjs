// What the client relies on from the test chat server's voice rooms.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import WebSocket from 'ws';
import { startServer } from './index.mjs';

let server;
let control;
let srv;
before(async () => { server = await startServer({ test: true }); control = server.control; srv = server.srv; });
after(() => server.close());
beforeEach(() => { control.reset(); srv.voice.max = 10; srv.voice.grace = 15000; srv.voice.relay = () => true; });

// A socket of one member that keeps every frame it receives. `next` yields
// the first frame of that type, matching `pred`, after the last one it
// yielded, whether it already came or is still to come.
async function connect(token) {
  const ws = new WebSocket(server.url.replace(/^http/, 'ws') + '/ws', ['ostrel', `ostrel.${token}`]);
  const c = { ws, frames: [], cursor: 0 };
  const arrived = [];
  ws.on('message', (d) => {
    c.frames.push(JSON.parse(d));
    for (const w of arrived.splice(0)) w();
  });
  c.next = async (t, pred = () => true) => {
    const end = Date.now() + 5000;
    for (;;) {
      const i = c.frames.findIndex((f, k) => k >= c.cursor && f.t === t && pred(f));
      if (i >= 0) {
        c.cursor = i + 1;
        return c.frames[i];
      }
      if (Date.now() > end) throw new Error(`no ${t} frame`);
      await new Promise((r) => { arrived.push(r); setTimeout(r, 50); });
    }
  };
  c.send = (f) => ws.send(JSON.stringify(f));
  c.ready = await c.next('ready');
  c.of = (t) => c.frames.filter((f) => f.t === t);
  return c;
}
const settle = () => new Promise((r) => setTimeout(r, 80));

async function group(...names) {
  const room = srv.addChannel({ kind: 'voice', name: 'vocal' });
  const other = srv.addChannel({ kind: 'voice', name: 'autre' });
  const text = srv.addChannel({ kind: 'text', name: 'texte' });
  const people = {};
  for (const n of names) {
    const u = await control.addUser({ username: n, legacy: true });
    people[n] = { id: u.id, c: await connect(u.token), token: u.token };
  }
  return { room: room.id, other: other.id, text: text.id, people };
}

test('join: generation, peers, rosters to everyone, ready carries them; leave and state act on the own connection', async () => {
  const { room, other, people: { ana, ben } } = await group('ana', 'ben');
  ana.c.send({ t: 'voice:join', channelId: room, muted: false, deafened: true });
  const aj = await ana.c.next('voice:joined');
  assert.deepEqual(aj.peers, []);
  assert.deepEqual(aj.iceServers, []);
  const roster = await ben.c.next('voice', (f) => f.channelId === room);
  assert.deepEqual(roster.members, [{ userId: ana.id, muted: true, deafened: true, gen: aj.gen }]);

  ben.c.send({ t: 'voice:join', channelId: room, muted: true, deafened: false });
  const bj = await ben.c.next('voice:joined');
  assert.ok(bj.gen > aj.gen);
  assert.deepEqual(bj.peers, [{ userId: ana.id, muted: true, deafened: true, gen: aj.gen }]);
  await ana.c.next('voice', (f) => f.members.length === 2);

  // A newcomer's ready frame lists the room, keyed by its id in decimal.
  const u = await control.addUser({ username: 'cem', legacy: true });
  const cem = await connect(u.token);
  assert.deepEqual(Object.keys(cem.ready.voice), [String(room)]);
  assert.deepEqual(cem.ready.voice[room].map((m) => m.userId), [ana.id, ben.id]);

  // A leave for another room (a stale answer) changes nothing; the state
  // frame updates only the sender's entry.
  ben.c.send({ t: 'voice:leave', channelId: other });
  ana.c.send({ t: 'voice:state', muted: false, deafened: false });
  const after = await cem.next('voice');
  assert.deepEqual(after.members.map((m) => [m.userId, m.muted, m.deafened]), [[ana.id, false, false], [ben.id, true, false]]);
  ben.c.send({ t: 'voice:leave', channelId: room });
  const left = await cem.next('voice');
  assert.deepEqual(left.members.map((m) => m.userId), [ana.id]);
  ana.c.send({ t: 'voice:leave', channelId: room });
  assert.deepEqual((await cem.next('voice')).members, []);
  const again = await connect(u.token);
  assert.equal(again.ready.voice, undefined);
  for (const c of [ana.c, ben.c, cem, again]) c.ws.close();
});

test('join refusals: missing room, text room, full room with its capacity', async () => {
  const { room, text, people: { ana, ben, cem } } = await group('ana', 'ben', 'cem');
  srv.voice.max = 2;
  for (const channelId of [9999, text, 'x']) {
    ana.c.send({ t: 'voice:join', channelId, muted: false, deafened: false });
    assert.deepEqual(await ana.c.next('voice:ended'), { t: 'voice:ended', channelId, reason: 'missing' });
  }
  ana.c.send({ t: 'voice:join', channelId: room, muted: false, deafened: false });
  await ana.c.next('voice:joined');
  ben.c.send({ t: 'voice:join', channelId: room, muted: false, deafened: false });
  await ben.c.next('voice:joined');
  cem.c.send({ t: 'voice:join', channelId: room, muted: false, deafened: false });
  assert.deepEqual(await cem.c.next('voice:ended'), { t: 'voice:ended', channelId: room, reason: 'full', max: 2 });
  // A member already inside does not count against their own new join.
  ben.c.send({ t: 'voice:join', channelId: room, muted: false, deafened: false });
  await ben.c.next('voice:joined');
  await settle();
  assert.equal(srv.voice.participations().length, 2);
  for (const c of [ana.c, ben.c, cem.c]) c.ws.close();
});

test('a second device of the same member ends the first with "elsewhere" before the new roster', async () => {
  const { room, other, people: { ana, ben } } = await group('ana', 'ben');
  ana.c.send({ t: 'voice:join', channelId: room, muted: false, deafened: false });
  const first = await ana.c.next('voice:joined');
  const second = await connect(ana.token);
  second.send({ t: 'voice:join', channelId: other, muted: false, deafened: false });
  const ended = await ana.c.next('voice:ended');
  assert.deepEqual(ended, { t: 'voice:ended', channelId: room, reason: 'elsewhere' });
  const joined = await second.next('voice:joined');
  assert.ok(joined.gen > first.gen);
  // On the first device, "elsewhere" comes before either roster.
  await ana.c.next('voice', (f) => f.channelId === other);
  const order = ana.c.frames.map((f) => f.t + (f.channelId === room ? ':room' : ''));
  assert.ok(order.indexOf('voice:ended:room') < order.lastIndexOf('voice:room'));
  await ben.c.next('voice', (f) => f.channelId === room && f.members.length === 0);
  for (const c of [ana.c, ben.c, second]) c.ws.close();
});

test('a closed socket keeps its place for the grace period; a rejoin replaces it with a new generation', async () => {
  const { room, people: { ana, ben } } = await group('ana', 'ben');
  srv.voice.grace = 300;
  ana.c.send({ t: 'voice:join', channelId: room, muted: false, deafened: false });
  const first = await ana.c.next('voice:joined');
  ana.c.ws.terminate();
  await settle();
  assert.deepEqual(srv.state.voice.get(room).map((m) => m.gen), [first.gen]);
  // Back before the grace ends: the ready frame still lists the old
  // participation, and the rejoin takes its place without an "elsewhere".
  const back = await connect(ana.token);
  assert.deepEqual(back.ready.voice[room].map((m) => m.gen), [first.gen]);
  back.send({ t: 'voice:join', channelId: room, muted: false, deafened: false });
  const again = await back.next('voice:joined');
  assert.ok(again.gen > first.gen);
  const roster = await ben.c.next('voice', (f) => f.members.some((m) => m.gen === again.gen));
  assert.deepEqual(roster.members.map((m) => [m.userId, m.gen]), [[ana.id, again.gen]]);
  assert.equal(back.of('voice:ended').length, 0);
  await new Promise((r) => setTimeout(r, 400));
  assert.deepEqual(srv.state.voice.get(room).map((m) => m.gen), [again.gen]);

  // Gone for good: after the grace the roster drops the entry.
  back.ws.terminate();
  const emptied = await ben.c.next('voice', (f) => f.members.length === 0);
  assert.equal(emptied.channelId, room);
  assert.equal(srv.state.voice.has(room), false);
  ben.c.ws.close();
});

test('signals are relayed only between participants of one room, to the generation named', async () => {
  const { room, other, people: { ana, ben, cem } } = await group('ana', 'ben', 'cem');
  ana.c.send({ t: 'voice:join', channelId: room, muted: false, deafened: false });
  const a = await ana.c.next('voice:joined');
  ben.c.send({ t: 'voice:join', channelId: room, muted: false, deafened: false });
  const b = await ben.c.next('voice:joined');
  cem.c.send({ t: 'voice:join', channelId: other, muted: false, deafened: false });
  await cem.c.next('voice:joined');
  const data = { description: { type: 'offer', sdp: 'v=0' } };
  ben.c.send({ t: 'voice:signal', to: ana.id, toGen: a.gen, data });
  assert.deepEqual(await ana.c.next('voice:signal'), { t: 'voice:signal', from: ben.id, fromGen: b.gen, data });
  // Refused: wrong generation, another room's participant, a sender
  // outside any room, data that is not an object.
  ben.c.send({ t: 'voice:signal', to: ana.id, toGen: a.gen + 100, data });
  cem.c.send({ t: 'voice:signal', to: ana.id, toGen: a.gen, data });
  ben.c.send({ t: 'voice:signal', to: ana.id, toGen: a.gen, data: 'x' });
  ben.c.send({ t: 'voice:leave', channelId: room });
  await settle();
  ben.c.send({ t: 'voice:signal', to: ana.id, toGen: a.gen, data });
  await settle();
  assert.equal(ana.c.of('voice:signal').length, 1);
  for (const c of [ana.c, ben.c, cem.c]) c.ws.close();
});

test('deleting a voice room tells each participant, empties its roster, then deletes it', async () => {
  const { room, people: { ana, ben } } = await group('ana', 'ben');
  const boss = await control.addUser({ username: 'chef', admin: true, legacy: true });
  const admin = await connect(boss.token);
  ana.c.send({ t: 'voice:join', channelId: room, muted: false, deafened: false });
  await ana.c.next('voice:joined');
  admin.send({ t: 'channel:delete', id: room });
  assert.deepEqual(await ana.c.next('voice:ended'), { t: 'voice:ended', channelId: room, reason: 'deleted' });
  assert.deepEqual((await ben.c.next('voice', (f) => f.members.length === 0)).channelId, room);
  await ben.c.next('channel:delete', (f) => f.id === room);
  assert.deepEqual(srv.voice.participations(), []);
  for (const c of [ana.c, ben.c, admin]) c.ws.close();
});
