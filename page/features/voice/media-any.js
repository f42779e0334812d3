// @ts-check
// The voice rooms' media layer: the web engine's own WebRTC (media.js), or,
// in the desktop program whose engine has none, the program's native
// transport (media-native.js). Chosen at each call, so that what the
// engine offers is read when it is needed.
import * as web from './media.js';
import * as native from './media-native.js';

const g = /** @type {any} */ (typeof window === 'undefined' ? globalThis : window);

/** @returns {typeof web} */
function pick() {
  return typeof g.RTCPeerConnection !== 'function' && native.available() ? /** @type {any} */ (native) : web;
}

export const supported = () => pick().supported();
export const audioContext = (existing) => pick().audioContext(existing);
export const getMicrophone = () => pick().getMicrophone();
export const stopStream = (stream) => pick().stopStream(stream);
export const setMicEnabled = (stream, on) => pick().setMicEnabled(stream, on);
export const hasAudio = (stream) => pick().hasAudio(stream);
export const makeConnection = (iceServers) => pick().makeConnection(iceServers);
export const addMicrophone = (pc, stream) => pick().addMicrophone(pc, stream);
export const streamOfTrack = (ev) => pick().streamOfTrack(ev);
export const plainDescription = (d) => pick().plainDescription(d);
export const plainCandidate = (c) => pick().plainCandidate(c);
export const newPlayer = (container) => pick().newPlayer(container);
export const attach = (el, stream) => pick().attach(el, stream);
export const setPlaybackMuted = (el, muted) => pick().setPlaybackMuted(el, muted);
export const play = (el) => pick().play(el);
export const detachPlayback = (el) => pick().detachPlayback(el);
export const makeMeter = (actx, stream) => pick().makeMeter(actx, stream);
export const chime = (actx, tones) => pick().chime(actx, tones);
