// Voice logic without a browser: fake peer connections, microphone and
// audio context stand in for the web view, and the panel is left out.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { installAudio } from '../../page/features/voice/audio.js';
import { installPeers } from '../../page/features/voice/peers.js';
import { installMembership, endedText } from '../../page/features/voice/membership.js';
import { SignalHold, HOLD_MS, HOLD_PER_SENDER, HOLD_TOTAL } from '../../page/features/voice/held-signals.js';

// --- fakes of the web view ---------------------------------------------------

class FakeTrack {
  constructor() { this.enabled = true; this.readyState = 'live'; }
  stop() { this.readyState = 'ended'; }
}
class FakeStream {
  constructor() { this.tracks = [new FakeTrack()]; }
  getTracks() { return this.tracks; }
  getAudioTracks() { return this.tracks; }
}
class FakePC {
  constructor(config) {
    this.config = config;
    this.signalingState = 'stable';
    this.connectionState = 'new';
    this.localDescription = null;
    this.log = [];
    FakePC.all.push(this);
  }
  addTrack(t) { this.log.push('addTrack'); }
  async setLocalDescription() {
    const type = this.signalingState === 'have-remote-offer' ? 'answer' : 'offer';
    this.localDescription = { type, sdp: `${type}-sdp` };
    this.signalingState = type === 'offer' ? 'have-local-offer' : 'stable';
    this.log.push(`local:${type}`);
  }
  async setRemoteDescription(d) {
    this.log.push(`remote:${d.type}`);
    this.signalingState = d.type === 'offer' ? 'have-remote-offer' : 'stable';
  }
  async addIceCandidate(c) {
    this.log.push(`candidate:${c.candidate}`);
    if (c.candidate === 'bad') throw new Error('bad candidate');
  }
  restartIce() { this.log.push('restartIce'); }
  close() { this.closed = true; }
}
FakePC.all = [];

// The level each fake analyser reads, by the stream it is fed from.
const levels = new Map();
class FakeAudioContext {
  constructor() { this.state = 'running'; this.currentTime = 0; }
  resume() { return Promise.resolve(); }
  createMediaStreamSource(stream) {
    return {
      connect(an) { an.getFloatTimeDomainData = (buf) => buf.fill(levels.get(stream) ?? 0); },
      disconnect() {},
    };
  }
  createAnalyser() { return { fftSize: 0 }; }
}

let mics = [];
globalThis.RTCPeerConnection = FakePC;
globalThis.AudioContext = FakeAudioContext;
Object.defineProperty(globalThis, 'navigator', {
  configurable: true,
  value: {
    mediaDevices: {
      // Each request waits until the test grants or refuses it.
      getUserMedia: () => new Promise((resolve, reject) => mics.push({ resolve, reject })),
    },
  },
});

// A voice feature over the fakes. Chimes, frames, toasts and renders are
// recorded. Each is cleaned up at the end, which stops its timers.
const made = [];
after(() => { for (const vc of made) vc.cleanupVoice(); });
function make({ me = 5, connected = true } = {}) {
  const out = { frames: [], chimes: [], toasts: [], renders: 0, speaking: [] };
  const S = {
    me: { id: me }, connected, voice: new Map(),
    channels: new Map([[10, { id: 10, kind: 'voice', name: 'A' }], [11, { id: 11, kind: 'voice', name: 'B' }]]),
  };
  const V = {
    channelId: null, joining: false, resuming: false, gen: null, stream: null, peers: new Map(), iceServers: [],
    muted: false, deafened: false, ctx: null, meters: new Map(), meterTimer: null, unlockArmed: false, attempt: null,
  };
  const vc = {
    V, S,
    ui: { toast: (t) => out.toasts.push(t), $: () => null },
    send: (f) => { out.frames.push(f); return connected; },
    offline: () => out.toasts.push('offline'),
  };
  installAudio(vc);
  installPeers(vc);
  installMembership(vc);
  vc.renderVoice = () => { out.renders += 1; };
  vc.renderVoiceChannels = () => { out.renders += 1; };
  vc.chime = (kind) => out.chimes.push(kind);
  vc.playRemote = () => {};
  vc.setSpeaking = (id, on) => out.speaking.push([id, on]);
  made.push(vc);
  return { vc, V, S, out };
}
const tick = () => new Promise((r) => setImmediate(r));
const member = (userId, gen, extra = {}) => ({ userId, gen, muted: false, deafened: false, ...extra });

// Joins room 10 as user 5 with generation 1 and `peers` present.
async function joined(peers = []) {
  const t = make();
  mics = [];
  const p = t.vc.joinVoice(10);
  mics[0].resolve(new FakeStream());
  await p;
  t.vc.onVoiceJoined({ channelId: 10, gen: 1, peers, iceServers: [{ urls: 'stun:x' }] });
  t.vc.onVoice({ channelId: 10, members: [...peers, member(5, 1)] });
  t.out.chimes.length = 0;
  return t;
}

test('join: the frame carries the mute state; a grant for an abandoned room is stopped and never joined', async () => {
  const t = make();
  t.V.deafened = true;
  mics = [];
  const first = t.vc.joinVoice(10);
  assert.deepEqual([t.V.channelId, t.V.joining], [10, true]);
  // The same room again while its request is open: nothing.
  await t.vc.joinVoice(10);
  assert.equal(mics.length, 1);
  // Another room meanwhile: the first is left (quietly), its grant stopped.
  const second = t.vc.joinVoice(11);
  const stale = new FakeStream();
  mics[0].resolve(stale);
  await first;
  assert.equal(stale.tracks[0].readyState, 'ended');
  const fresh = new FakeStream();
  mics[1].resolve(fresh);
  await second;
  assert.deepEqual(t.out.frames, [
    { t: 'voice:leave', channelId: 10 },
    { t: 'voice:join', channelId: 11, muted: true, deafened: true },
  ]);
  assert.equal(fresh.tracks[0].enabled, false);
  assert.deepEqual(t.out.chimes, []);
  // The answer for the first room is met with a leave for it alone.
  t.vc.onVoiceJoined({ channelId: 10, gen: 3, peers: [], iceServers: [] });
  assert.deepEqual(t.out.frames.at(-1), { t: 'voice:leave', channelId: 10 });
  assert.equal(t.V.channelId, 11);
  t.vc.onVoiceJoined({ channelId: 11, gen: 4, peers: [], iceServers: [] });
  assert.deepEqual([t.V.gen, t.V.joining, t.out.chimes], [4, false, ['join']]);
});

test('join failures: refusal and missing microphone clean up with their texts; offline and unsupported change nothing', async () => {
  for (const [error, text] of [
    [Object.assign(new Error('x'), { name: 'NotAllowedError' }), 'Micro refusé. Autorise-le pour ce site dans les réglages du navigateur.'],
    [Object.assign(new Error('x'), { name: 'NotFoundError' }), 'Aucun micro utilisable sur cet appareil.'],
  ]) {
    const t = make();
    mics = [];
    const p = t.vc.joinVoice(10);
    mics[0].reject(error);
    await p;
    assert.deepEqual([t.V.channelId, t.V.joining, t.out.toasts, t.out.frames], [null, false, [text], []]);
  }
  const off = make({ connected: false });
  await off.vc.joinVoice(10);
  assert.deepEqual([off.V.channelId, off.out.toasts], [null, ['offline']]);
  const saved = globalThis.RTCPeerConnection;
  delete globalThis.RTCPeerConnection;
  try {
    const old = make();
    await old.vc.joinVoice(10);
    assert.deepEqual([old.V.channelId, old.out.toasts], [null, ['Le vocal demande un navigateur récent et une adresse en https.']]);
  } finally {
    globalThis.RTCPeerConnection = saved;
  }
  // The grant arrives but the link went down meanwhile: clean-up, offline.
  const t = make({ connected: false });
  t.S.connected = true;
  mics = [];
  const p = t.vc.joinVoice(10);
  const s = new FakeStream();
  mics[0].resolve(s);
  await p;
  assert.deepEqual([t.V.channelId, s.tracks[0].readyState, t.out.toasts], [null, 'ended', ['offline']]);
});

test('rosters: at most one chime, none when deafened, never for the own entry or a new generation', async () => {
  const cases = [
    // previous others, next others, deafened, chime
    [[member(7, 2)], [member(7, 2), member(8, 3)], false, ['join']],
    [[member(7, 2), member(8, 3)], [member(7, 2)], false, ['leave']],
    [[member(7, 2)], [member(8, 3)], false, ['join']],
    [[member(7, 2)], [member(8, 3)], true, []],
    [[member(7, 2)], [member(7, 9)], false, []],
    [[member(7, 2)], [member(7, 2, { muted: true })], false, []],
  ];
  for (const [before, after, deafened, chimes] of cases) {
    const t = await joined(before);
    t.V.deafened = deafened;
    t.vc.onVoice({ channelId: 10, members: [...after, member(5, 1)] });
    assert.deepEqual(t.out.chimes, chimes, JSON.stringify([before, after, deafened]));
  }
  // A participant back with a new generation loses the old link.
  const t = await joined([member(7, 2)]);
  const old = t.V.peers.get(7);
  t.vc.onVoice({ channelId: 10, members: [member(7, 9), member(5, 1)] });
  assert.equal(old.pc.closed, true);
  assert.equal(t.V.peers.has(7), false);
  // Other rooms are only stored; an empty roster removes the entry.
  t.vc.onVoice({ channelId: 11, members: [member(8, 4)] });
  t.vc.onVoice({ channelId: 11, members: [] });
  assert.equal(t.S.voice.has(11), false);
  assert.deepEqual(t.out.chimes, []);
});

test('a roster without the own generation rejoins: links dropped, join sent, no chime at the answer', async () => {
  const t = await joined([member(7, 2)]);
  const old = t.V.peers.get(7);
  t.vc.onVoice({ channelId: 10, members: [member(7, 2), member(5, 99)] });
  assert.equal(old.pc.closed, true);
  assert.deepEqual([t.V.joining, t.V.resuming], [true, true]);
  assert.deepEqual(t.out.frames.at(-1), { t: 'voice:join', channelId: 10, muted: false, deafened: false });
  t.vc.onVoiceJoined({ channelId: 10, gen: 6, peers: [member(7, 2)], iceServers: [] });
  assert.equal(t.V.peers.get(7).gen, 2);
  assert.notEqual(t.V.peers.get(7), old);
  assert.deepEqual(t.out.chimes, []);
});

test('suspend keeps the microphone; resume rejoins, or cleans up silently when the room is gone', async () => {
  const t = await joined([member(7, 2)]);
  const mic = t.V.stream;
  t.vc.suspendVoice();
  assert.deepEqual([t.V.peers.size, t.V.stream === mic, t.V.joining, t.V.resuming, t.V.gen], [0, true, true, true, 1]);
  // Signals while rejoining are dropped.
  t.vc.onVoiceSignal({ from: 7, fromGen: 2, data: { description: { type: 'offer', sdp: 'x' } } });
  assert.equal(t.V.peers.size, 0);
  t.vc.resumeVoice();
  assert.deepEqual(t.out.frames.at(-1), { t: 'voice:join', channelId: 10, muted: false, deafened: false });
  t.S.channels.delete(10);
  t.vc.resumeVoice();
  assert.deepEqual([t.V.channelId, mic.tracks[0].readyState, t.out.toasts, t.out.chimes], [null, 'ended', [], []]);
  assert.equal(endedText('full', 6), 'Le salon vocal est plein (6 personnes au maximum).');
});

test('mute and deafen: the four states, their chimes and state frames', async () => {
  // [muted, deafened] before, button, [muted, deafened] after, chime
  const table = [
    [[false, false], 'mute', [true, false], 'off'],
    [[false, false], 'deafen', [false, true], 'off'],
    [[true, false], 'mute', [false, false], 'on'],
    [[true, false], 'deafen', [true, true], 'off'],
    [[false, true], 'mute', [false, false], 'on'],
    [[false, true], 'deafen', [false, false], 'on'],
    [[true, true], 'mute', [false, false], 'on'],
    [[true, true], 'deafen', [true, false], 'on'],
  ];
  for (const [[m, d], button, [m2, d2], chime] of table) {
    const t = await joined();
    t.V.muted = m;
    t.V.deafened = d;
    if (button === 'mute') t.vc.toggleMute();
    else t.vc.toggleDeafen();
    const label = `${m},${d} ${button}`;
    assert.deepEqual([t.V.muted, t.V.deafened, t.out.chimes], [m2, d2, [chime]], label);
    assert.equal(t.V.stream.tracks[0].enabled, !m2 && !d2, label);
    assert.deepEqual(t.out.frames.at(-1), { t: 'voice:state', muted: m2 || d2, deafened: d2 }, label);
  }
});

test('negotiation: the impolite side ignores a crossing offer and its candidates; the polite side yields and answers', async () => {
  // User 5 against 7: 5 is impolite. Against 3: 5 is polite.
  const t = await joined([member(7, 2), member(3, 4)]);
  t.vc.onVoice({ channelId: 10, members: [member(7, 2), member(3, 4), member(5, 1)] });
  const imp = t.V.peers.get(7);
  const pol = t.V.peers.get(3);
  assert.deepEqual([imp.polite, pol.polite], [false, true]);
  for (const p of [imp, pol]) await p.pc.onnegotiationneeded();
  const offer = { description: { type: 'offer', sdp: 'theirs' } };
  t.vc.onVoiceSignal({ from: 7, fromGen: 2, data: offer });
  t.vc.onVoiceSignal({ from: 7, fromGen: 2, data: { candidate: { candidate: 'bad' } } });
  t.vc.onVoiceSignal({ from: 3, fromGen: 4, data: offer });
  t.vc.onVoiceSignal({ from: 3, fromGen: 4, data: { candidate: { candidate: 'c1' } } });
  await imp.queue;
  await pol.queue;
  assert.deepEqual(imp.pc.log, ['addTrack', 'local:offer', 'candidate:bad']);
  assert.equal(imp.ignoreOffer, true);
  assert.deepEqual(pol.pc.log, ['addTrack', 'local:offer', 'remote:offer', 'local:answer', 'candidate:c1']);
  const sent = t.out.frames.filter((f) => f.t === 'voice:signal');
  assert.deepEqual(sent.at(-1), { t: 'voice:signal', to: 3, toGen: 4, data: { description: { type: 'answer', sdp: 'answer-sdp' } } });
  // The configuration holds the ICE servers of the answer and nothing else.
  assert.deepEqual(pol.pc.config, { iceServers: [{ urls: 'stun:x' }] });

  // A failed connection restarts ICE and re-renders; the end of gathering
  // sends nothing.
  const renders = t.out.renders;
  imp.pc.connectionState = 'failed';
  imp.pc.onconnectionstatechange();
  assert.equal(imp.pc.log.at(-1), 'restartIce');
  assert.equal(t.out.renders, renders + 1);
  assert.equal(t.vc.linkLost(imp), true);
  const before = t.out.frames.length;
  imp.pc.onicecandidate({ candidate: null });
  assert.equal(t.out.frames.length, before);

  // Signals from a newer generation replace the link; from an older one, or
  // from someone the roster does not list, they are dropped.
  t.vc.onVoice({ channelId: 10, members: [member(7, 8), member(3, 4), member(5, 1)] });
  t.vc.onVoiceSignal({ from: 7, fromGen: 8, data: offer });
  const renewed = t.V.peers.get(7);
  assert.equal(renewed.gen, 8);
  assert.equal(imp.pc.closed, true);
  t.vc.onVoiceSignal({ from: 7, fromGen: 2, data: offer });
  t.vc.onVoiceSignal({ from: 9, fromGen: 1, data: offer });
  assert.equal(t.V.peers.get(7), renewed);
  assert.equal(t.V.peers.has(9), false);
});

test('signals before the roster that lists their sender wait for it: handled in order when it lists them, dropped otherwise', async () => {
  const t = await joined([member(7, 2)]);
  const offer = { description: { type: 'offer', sdp: 'theirs' } };
  // A newcomer's offer and candidate come before the roster that lists
  // them; others come from someone never listed, or listed with another
  // generation.
  t.vc.onVoiceSignal({ from: 8, fromGen: 3, data: offer });
  t.vc.onVoiceSignal({ from: 8, fromGen: 3, data: { candidate: { candidate: 'c1' } } });
  t.vc.onVoiceSignal({ from: 9, fromGen: 4, data: offer });
  t.vc.onVoiceSignal({ from: 6, fromGen: 5, data: offer });
  assert.deepEqual([...t.V.peers.keys()], [7]);
  t.vc.onVoice({ channelId: 10, members: [member(7, 2), member(8, 3), member(6, 6), member(5, 1)] });
  const peer = t.V.peers.get(8);
  await peer.queue;
  assert.deepEqual([peer.gen, peer.pc.log], [3, ['addTrack', 'remote:offer', 'local:answer', 'candidate:c1']]);
  assert.deepEqual([...t.V.peers.keys()].sort(), [7, 8]);
  // Dropped at that roster: a later one listing the sender brings nothing.
  t.vc.onVoice({ channelId: 10, members: [member(7, 2), member(8, 3), member(9, 4), member(5, 1)] });
  assert.equal(t.V.peers.has(9), false);
  // Held signals go with the links: at a suspension, and at a leave.
  t.vc.onVoiceSignal({ from: 9, fromGen: 7, data: offer });
  t.vc.suspendVoice();
  t.vc.onVoiceJoined({ channelId: 10, gen: 11, peers: [], iceServers: [] });
  t.vc.onVoice({ channelId: 10, members: [member(9, 7), member(5, 11)] });
  assert.equal(t.V.peers.size, 0);
});

test('the hold: each signal no roster claims goes at the end of its own time; bounded per sender and in all', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout', 'Date'] });
  let pending = 0; // timers set and not yet fired or cleared
  const hold = new SignalHold({
    now: () => Date.now(),
    setTimer: (fn, ms) => { pending += 1; return setTimeout(() => { pending -= 1; fn(); }, ms); },
    clearTimer: (id) => { pending -= 1; clearTimeout(id); },
  });
  const sig = (from, fromGen = 1) => ({ from, fromGen, data: {} });
  const both = [{ userId: 1, gen: 1 }, { userId: 2, gen: 1 }];
  hold.hold(sig(1));
  t.mock.timers.tick(1000);
  hold.hold(sig(2));
  t.mock.timers.tick(HOLD_MS - 1000); // the first one's end
  assert.equal(hold.size, 1);
  t.mock.timers.tick(999); // held 1000 ms after the first
  assert.equal(hold.size, 1);
  // the second one's end, with no roster meanwhile: a later roster that
  // lists its sender does not bring it back
  t.mock.timers.tick(1);
  assert.deepEqual([hold.size, pending], [0, 0]);
  assert.deepEqual(hold.take(both), []);
  // a roster within the time claims what it lists
  hold.hold(sig(2));
  t.mock.timers.tick(HOLD_MS - 1);
  assert.deepEqual(hold.take(both).map((s) => s.from), [2]);

  let kept = 0;
  for (let i = 0; i < HOLD_PER_SENDER + 5; i += 1) kept += hold.hold(sig(1, i)) ? 1 : 0;
  assert.equal(kept, HOLD_PER_SENDER);
  for (let from = 2; hold.size < HOLD_TOTAL; from += 1) assert.ok(hold.hold(sig(from)));
  assert.equal(hold.hold(sig(10_000)), false);
  // A roster, or a clear, empties it and stops its timer.
  assert.equal(hold.take([]).length, 0);
  assert.deepEqual([hold.size, pending], [0, 0]);
});

test('meters: threshold, 300 ms hold, own meter silent while muted, one timer while meters exist', async () => {
  const t = await joined();
  t.vc.stopLevel(5); // the meter of the join, on the real timer
  let now = 1000;
  const realNow = performance.now;
  const realSet = globalThis.setInterval;
  const realClear = globalThis.clearInterval;
  const timers = [];
  performance.now = () => now;
  globalThis.setInterval = (fn) => timers.push(fn);
  globalThis.clearInterval = (id) => { timers[id - 1] = null; };
  try {
    const own = new FakeStream();
    const other = new FakeStream();
    t.vc.watchLevel(5, own);
    t.vc.watchLevel(7, other);
    assert.equal(timers.length, 1);
    const tickAt = (ms, a, b) => {
      now = ms;
      levels.set(own, a);
      levels.set(other, b);
      timers[0]();
    };
    t.out.speaking.length = 0;
    tickAt(1100, 0.02, 0.016);
    assert.deepEqual(t.out.speaking, [[5, true], [7, true]]);
    // Below the threshold, and less than 300 ms after the last loud
    // window: still marked.
    tickAt(1200, 0, 0.01);
    tickAt(1399, 0, 0);
    assert.equal(t.out.speaking.length, 2);
    tickAt(1400, 0, 0);
    assert.deepEqual(t.out.speaking.slice(2), [[5, false], [7, false]]);
    t.out.speaking.length = 0;
    t.V.muted = true;
    tickAt(1500, 0.5, 0.5);
    assert.deepEqual(t.out.speaking, [[7, true]]);
    // The last meter stopped: the timer stops; the next meter starts one.
    t.vc.stopLevel(5);
    t.vc.stopLevel(7);
    assert.deepEqual([timers[0], t.V.meterTimer], [null, null]);
    t.vc.watchLevel(7, other);
    assert.equal(timers.length, 2);
  } finally {
    performance.now = realNow;
    globalThis.setInterval = realSet;
    globalThis.clearInterval = realClear;
  }
});
