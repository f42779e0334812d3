// The voice rooms' media layer over the program's native transport, with a
// fake `ostrelNative.voice`: which layer is chosen, the microphone and its
// mute gate, a link driven in order with its signalling state, the events
// mapped to a peer connection's, playback and meters fed natively.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import * as any from '../../page/features/voice/media-any.js';
import * as native from '../../page/features/voice/media-native.js';

const tick = () => new Promise((r) => setImmediate(r));

let calls;
let links;
let failOpen;
function fakeVoice() {
  calls = [];
  links = [];
  failOpen = null;
  let micEvents = null;
  const log = (...c) => { calls.push(c); return Promise.resolve(null); };
  globalThis.ostrelNative = {
    voice: {
      openMicrophone(onEvent) {
        calls.push(['open']);
        if (failOpen) return Promise.reject(new Error(failOpen));
        micEvents = onEvent;
        return Promise.resolve();
      },
      micEvent: (e) => micEvents(e),
      closeMicrophone: () => log('closeMicrophone'),
      mute: (m) => log('mute', m),
      deafen: (d) => log('deafen', d),
      createLink(iceServers, onEvent) {
        const id = links.length + 1;
        links.push({ id, iceServers, onEvent });
        calls.push(['createLink', id]);
        return Promise.resolve({ id, skipped: [], close: () => log('close', id) });
      },
      addMicrophone: (id) => log('addMicrophone', id),
      setLocalDescription: async (id) => { calls.push(['setLocal', id]); await tick(); return { type: 'offer', sdp: 'v=0 local' }; },
      setRemoteDescription: async (id, d) => { calls.push(['setRemote', id, d.type]); await tick(); },
      addIceCandidate: (id, c) => log('addCandidate', id, c.candidate),
      restartIce: (id) => log('restartIce', id),
    },
  };
}

beforeEach(() => {
  delete globalThis.RTCPeerConnection;
  fakeVoice();
});

test('the native layer is chosen only where the engine has no peer connections and the program offers it', () => {
  assert.equal(any.supported(), true);
  globalThis.RTCPeerConnection = function FakePC() {};
  assert.equal(any.makeConnection([]) instanceof native.NativeConnection, false);
  delete globalThis.RTCPeerConnection;
  delete globalThis.ostrelNative;
  assert.equal(any.supported(), false);  // neither: the page says why
});

test('the microphone: opened natively, its track turns the mute gate, stopping it closes the capture', async () => {
  const stream = await any.getMicrophone();
  assert.deepEqual(calls, [['open'], ['mute', false]]);
  any.setMicEnabled(stream, false);
  any.setMicEnabled(stream, false);  // no change, no call
  any.setMicEnabled(stream, true);
  globalThis.ostrelNative.voice.micEvent({ event: 'level', data: { level: 0.2 } });
  const meter = any.makeMeter({}, stream);
  assert.equal(meter.level(), 0.2);
  any.stopStream(stream);
  any.stopStream(stream);
  assert.deepEqual(calls.slice(2), [['mute', true], ['mute', false], ['closeMicrophone']]);

  failOpen = 'Failed to connect: Connection refused';
  await assert.rejects(any.getMicrophone(), (e) => e.name === 'NotFoundError');
});

test('a link: calls in order once made, the signalling state follows, events as a peer connection fires them', async () => {
  const stream = await any.getMicrophone();
  const pc = any.makeConnection([{ urls: 'stun:example.org' }]);
  any.addMicrophone(pc, stream);
  const seen = [];
  pc.onnegotiationneeded = () => seen.push('negotiationneeded');
  pc.onicecandidate = (e) => seen.push(e.candidate.candidate);
  pc.onconnectionstatechange = () => seen.push(pc.connectionState);
  pc.ontrack = (e) => seen.push(any.streamOfTrack(e));
  // A candidate delivered while the description is being set comes after it.
  const local = pc.setLocalDescription();
  await tick();
  links[0].onEvent({ event: 'icecandidate', data: { candidate: 'candidate:0 1 udp 1 9.9.9.9 9 typ host', sdpMid: '0', sdpMLineIndex: 0 } });
  await local;
  assert.deepEqual(seen, []);
  await new Promise((r) => setTimeout(r, 5));
  assert.deepEqual(seen.splice(0), ['candidate:0 1 udp 1 9.9.9.9 9 typ host']);
  assert.equal(pc.signalingState, 'have-local-offer');
  assert.deepEqual(any.plainDescription(pc.localDescription), { type: 'offer', sdp: 'v=0 local' });
  await pc.setRemoteDescription({ type: 'answer', sdp: 'v=0 remote' });
  assert.equal(pc.signalingState, 'stable');
  await pc.addIceCandidate({ candidate: 'candidate:1 1 udp 1 1.2.3.4 5 typ host', sdpMid: '0' });
  assert.deepEqual(links[0].iceServers, [{ urls: 'stun:example.org' }]);
  assert.deepEqual(calls.slice(2), [['createLink', 1], ['addMicrophone', 1], ['setLocal', 1], ['setRemote', 1, 'answer'],
    ['addCandidate', 1, 'candidate:1 1 udp 1 1.2.3.4 5 typ host']]);

  const { onEvent } = links[0];
  onEvent({ event: 'negotiationneeded' });
  onEvent({ event: 'icecandidate', data: { candidate: 'candidate:2 1 udp 1 5.6.7.8 9 typ host', sdpMid: '0', sdpMLineIndex: 0 } });
  onEvent({ event: 'connectionstatechange', data: { state: 'connected' } });
  onEvent({ event: 'connectionstatechange', data: { state: 'connected' } });  // no change, no event
  onEvent({ event: 'track' });
  onEvent({ event: 'level', data: { level: 0.3 } });
  assert.deepEqual(seen.slice(0, 3), ['negotiationneeded', 'candidate:2 1 udp 1 5.6.7.8 9 typ host', 'connected']);
  const remote = seen[3];
  assert.equal(any.hasAudio(remote), true);
  assert.equal(any.makeMeter({}, remote).level(), 0.3);

  // Playback is native: deafening reaches the transport, playing never blocks.
  const player = any.newPlayer(null);
  any.attach(player, remote);
  any.setPlaybackMuted(player, true);
  assert.equal(await any.play(player), true);
  assert.deepEqual(calls.at(-1), ['deafen', true]);

  pc.close();
  await tick();
  assert.equal(pc.connectionState, 'closed');
  onEvent({ event: 'connectionstatechange', data: { state: 'failed' } });  // after close: nothing
  assert.equal(seen.length, 4);
  assert.deepEqual(calls.at(-1), ['close', 1]);
  await assert.rejects(pc.setLocalDescription());
});

test('a link the program cannot make reads as failed', async () => {
  globalThis.ostrelNative.voice.createLink = () => Promise.reject(new Error('voice: the microphone is not open'));
  const pc = any.makeConnection([]);
  let state = null;
  pc.onconnectionstatechange = () => { state = pc.connectionState; };
  const warn = console.warn;
  console.warn = () => {};
  try {
    await tick();
    await tick();
  } finally {
    console.warn = warn;
  }
  assert.equal(state, 'failed');
});
