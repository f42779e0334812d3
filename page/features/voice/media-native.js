// @ts-check
// The media layer of the voice rooms over the desktop program's native
// transport (`ostrelNative.voice`), for web engines without WebRTC. It
// offers what media.js offers, with stand-ins of the same shape: a
// microphone "stream" whose one track turns the native mute gate, a
// connection object that drives one native link, and players and meters
// fed by the native side (the sound itself is played natively).
import * as web from './media.js';

const g = /** @type {any} */ (typeof window === 'undefined' ? globalThis : window);

const voice = () => g.ostrelNative && g.ostrelNative.voice;

// The program offers the transport.
export function available() {
  return !!voice();
}

export const supported = available;

// Chimes still use Web Audio where the engine has it; the meters do not
// need it here, so an engine without it gets a context that never runs
// (no chimes, meters all the same).
export function audioContext(existing) {
  const actx = web.audioContext(existing);
  if (actx) return actx;
  return existing || { state: 'suspended', resume: () => Promise.resolve() };
}
export const chime = web.chime;

/** A track of a native stream; the microphone's turns the mute gate. */
class NativeTrack {
  /** @param {(() => void) | null} onStop @param {((on: boolean) => void) | null} onEnable */
  constructor(onStop, onEnable) {
    this.kind = 'audio';
    this.readyState = 'live';
    this._enabled = true;
    this._onStop = onStop;
    this._onEnable = onEnable;
  }
  get enabled() { return this._enabled; }
  set enabled(on) {
    const v = !!on;
    if (v === this._enabled) return;
    this._enabled = v;
    if (this._onEnable && this.readyState === 'live') this._onEnable(v);
  }
  stop() {
    if (this.readyState === 'ended') return;
    this.readyState = 'ended';
    if (this._onStop) this._onStop();
  }
}

/** A stream held natively: one audio track and its last sound level. */
class NativeStream {
  /** @param {NativeTrack} track */
  constructor(track) {
    this.native = true;
    this.level = 0;
    this._track = track;
  }
  getTracks() { return [this._track]; }
  getAudioTracks() { return [this._track]; }
}

const warn = (what, e) => console.warn(`vocal : ${what}`, e);

function refusal(e) {
  // A program that has no microphone to give, or no sound server.
  const err = new Error(String((e && e.message) || e));
  err.name = 'NotFoundError';
  return err;
}

// Opens the native capture. Rejects like getUserMedia does when there is
// no usable microphone.
export async function getMicrophone() {
  /** @type {NativeStream} */
  let stream;
  const track = new NativeTrack(
    () => { voice().closeMicrophone().catch((e) => warn('micro', e)); },
    (on) => { voice().mute(!on).catch((e) => warn('micro', e)); });
  stream = new NativeStream(track);
  try {
    await voice().openMicrophone((ev) => {
      if (!ev) return;
      if (ev.event === 'level') stream.level = Number(ev.data && ev.data.level) || 0;
      else if (ev.event === 'ended') {
        stream.level = 0;
        track.readyState = 'ended';
        warn('micro perdu', ev.data && ev.data.reason);
      }
    });
    // A new capture starts with the gate open.
    await voice().mute(false);
  } catch (e) {
    throw refusal(e);
  }
  return stream;
}

export const stopStream = web.stopStream;
export const setMicEnabled = web.setMicEnabled;
export const hasAudio = web.hasAudio;
export const addMicrophone = web.addMicrophone;
export const streamOfTrack = web.streamOfTrack;
export const plainDescription = web.plainDescription;
export const plainCandidate = web.plainCandidate;

/**
 * One native link with the shape of a peer connection as the voice feature
 * uses it. Calls are made in order; the link's signalling state follows
 * each description that was applied.
 */
export class NativeConnection {
  /** @param {any[]} iceServers */
  constructor(iceServers) {
    this.signalingState = 'stable';
    this.connectionState = 'new';
    this.localDescription = null;
    /** @type {any} */ this.onnegotiationneeded = null;
    /** @type {any} */ this.onicecandidate = null;
    /** @type {any} */ this.ontrack = null;
    /** @type {any} */ this.onconnectionstatechange = null;
    this._closed = false;
    // Candidates found while a description is being set wait until the
    // caller has it (the program may deliver them first).
    /** @type {any[] | null} */ this._held = null;
    this._remote = new NativeStream(new NativeTrack(null, null));
    this._link = voice().createLink(iceServers, (ev) => this._event(ev));
    this._link.then((link) => {
      if (link.skipped.length) warn('serveurs ICE ignorés', link.skipped);
      if (this._closed) link.close().catch(() => {});
    }, (e) => {
      warn('lien', e);
      this._state('failed');
    });
  }

  /** @param {(id: number) => Promise<any>} fn */
  _call(fn) {
    return this._link.then((link) => {
      if (this._closed) throw new Error('connection closed');
      return fn(link.id);
    });
  }

  _state(state) {
    if (this._closed || this.connectionState === state) return;
    this.connectionState = state;
    if (this.onconnectionstatechange) this.onconnectionstatechange();
  }

  _event(ev) {
    if (this._closed || !ev) return;
    const data = ev.data || {};
    switch (ev.event) {
      case 'negotiationneeded':
        if (this.onnegotiationneeded) this.onnegotiationneeded();
        break;
      case 'icecandidate': {
        const candidate = { candidate: data.candidate, sdpMid: data.sdpMid, sdpMLineIndex: data.sdpMLineIndex };
        if (this._held) this._held.push(candidate);
        else if (this.onicecandidate) this.onicecandidate({ candidate });
        break;
      }
      case 'connectionstatechange':
        this._state(String(data.state));
        break;
      case 'track':
        if (this.ontrack) this.ontrack({ track: this._remote.getAudioTracks()[0], streams: [this._remote] });
        break;
      case 'level':
        this._remote.level = Number(data.level) || 0;
        break;
      default:
        break;
    }
  }

  addTrack() {
    this._call((id) => voice().addMicrophone(id)).catch((e) => warn('micro du lien', e));
  }

  async setLocalDescription() {
    if (!this._held) this._held = [];
    let d;
    try {
      d = await this._call((id) => voice().setLocalDescription(id));
    } finally {
      // After the caller's own continuation has sent the description.
      setTimeout(() => this._release(), 0);
    }
    if (this._closed) return;
    this.localDescription = { type: d.type, sdp: d.sdp };
    this.signalingState = d.type === 'offer' ? 'have-local-offer' : 'stable';
  }

  _release() {
    const held = this._held || [];
    this._held = null;
    for (const candidate of held) if (!this._closed && this.onicecandidate) this.onicecandidate({ candidate });
  }

  async setRemoteDescription(description) {
    const d = { type: description && description.type, sdp: description && description.sdp };
    await this._call((id) => voice().setRemoteDescription(id, d));
    if (this._closed) return;
    this.signalingState = d.type === 'offer' ? 'have-remote-offer' : 'stable';
  }

  async addIceCandidate(candidate) {
    const c = candidate && typeof candidate.toJSON === 'function' ? candidate.toJSON() : candidate;
    await this._call((id) => voice().addIceCandidate(id, c));
  }

  restartIce() {
    this._call((id) => voice().restartIce(id)).catch((e) => warn('redémarrage ICE', e));
  }

  close() {
    if (this._closed) return;
    this._closed = true;
    this.signalingState = 'closed';
    this.connectionState = 'closed';
    this._remote.level = 0;
    this._link.then((link) => link.close()).catch(() => {});
  }
}

export function makeConnection(iceServers) {
  return new NativeConnection(Array.isArray(iceServers) ? iceServers : []);
}

// Playback is native: a player only remembers its stream and whether the
// user is deafened, which the transport applies to every link at once.

export function newPlayer() {
  return { srcObject: null, muted: false, native: true };
}

export const attach = web.attach;

export function setPlaybackMuted(el, muted) {
  el.muted = muted;
  voice().deafen(!!muted).catch((e) => warn('son', e));
}

export function play() {
  return Promise.resolve(true);
}

export function detachPlayback(el) {
  el.srcObject = null;
}

// The native side measures each stream every 100 ms; the meter reads the
// last measure.
export function makeMeter(actx, stream) {
  if (!stream || !stream.native) return web.makeMeter(actx, stream);
  return { level: () => stream.level, disconnect() {} };
}
