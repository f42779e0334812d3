// @ts-check
// Every call of the voice rooms into the web view's WebRTC, capture and
// audio interfaces lives here: making a peer connection and giving it the
// microphone, taking the microphone, playing a participant's sound, reading
// sound levels and playing chimes. Membership, negotiation and the panel
// only use what this module returns, so another transport (a native one)
// can stand in for it by offering the same functions and a connection
// object with the same shape (setLocalDescription, setRemoteDescription,
// addIceCandidate, restartIce, close, signalingState, connectionState,
// localDescription and the on… event properties).

const g = typeof window === 'undefined' ? globalThis : window;

// Whether this web view can take part at all: microphone capture and peer
// connections. Some engines (older WebKitGTK) lack the latter.
export function supported() {
  return !!(g.navigator && g.navigator.mediaDevices && typeof g.navigator.mediaDevices.getUserMedia === 'function')
    && typeof g.RTCPeerConnection === 'function';
}

// The page's one audio context: made on the first call, asked to resume on
// every call (a failure to resume is ignored). Null without Web Audio.
export function audioContext(existing) {
  let actx = existing;
  if (!actx) {
    const Ctor = g.AudioContext || g.webkitAudioContext;
    if (typeof Ctor !== 'function') return null;
    actx = new Ctor();
  }
  try {
    const p = actx.resume();
    if (p && typeof p.catch === 'function') p.catch(() => {});
  } catch {
    // a context that cannot resume now may later
  }
  return actx;
}

export function getMicrophone() {
  return g.navigator.mediaDevices.getUserMedia({
    audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true },
    video: false,
  });
}

export function stopStream(stream) {
  if (stream) for (const t of stream.getTracks()) t.stop();
}

export function setMicEnabled(stream, on) {
  if (stream) for (const t of stream.getAudioTracks()) t.enabled = on;
}

export const hasAudio = (stream) => !!stream && stream.getAudioTracks().length > 0;

// A peer connection configured with the ICE servers only.
export function makeConnection(iceServers) {
  return new g.RTCPeerConnection({ iceServers: Array.isArray(iceServers) ? iceServers : [] });
}

export function addMicrophone(pc, stream) {
  if (!stream) return;
  for (const t of stream.getAudioTracks()) pc.addTrack(t, stream);
}

// The stream of an incoming track event: its first stream, or one made of
// the track alone.
export function streamOfTrack(ev) {
  return (ev.streams && ev.streams[0]) || new g.MediaStream([ev.track]);
}

// Descriptions and candidates as plain JSON for the signalling frames.
export const plainDescription = (d) => ({ type: d.type, sdp: d.sdp });
export const plainCandidate = (c) => (typeof c.toJSON === 'function' ? c.toJSON() : c);

// Playback of one participant: an audio element in `container`.
export function newPlayer(container) {
  const el = g.document.createElement('audio');
  el.autoplay = true;
  el.setAttribute('playsinline', '');
  container.append(el);
  return el;
}

export function attach(el, stream) {
  if (el.srcObject !== stream) el.srcObject = stream;
}

export function setPlaybackMuted(el, muted) {
  el.muted = muted;
}

// Starts playback; resolves false when the web view refused to play.
export function play(el) {
  try {
    return Promise.resolve(el.play()).then(() => true, () => false);
  } catch {
    return Promise.resolve(false);
  }
}

export function detachPlayback(el) {
  try {
    el.pause();
  } catch {
    // not playing
  }
  el.srcObject = null;
  el.remove();
}

// A level meter on a stream: an analyser of 512 samples fed by the stream
// and connected to nothing else, so metering plays no sound. level() gives
// the root mean square of the current window (samples from -1 to 1),
// reading into one buffer made here.
export function makeMeter(actx, stream) {
  const src = actx.createMediaStreamSource(stream);
  const an = actx.createAnalyser();
  an.fftSize = 512;
  src.connect(an);
  const buf = new Float32Array(512);
  return {
    level() {
      an.getFloatTimeDomainData(buf);
      let sum = 0;
      for (let i = 0; i < buf.length; i += 1) sum += buf[i] * buf[i];
      return Math.sqrt(sum / buf.length);
    },
    disconnect() {
      try {
        src.disconnect();
      } catch {
        // already disconnected
      }
    },
  };
}

// Plays tones one after the other, each a short sine with exponential
// attack and decay, straight to the context's output. Nothing unless the
// context runs (a chime is never played late). True when played.
export function chime(actx, tones) {
  if (!actx || actx.state !== 'running') return false;
  const t0 = actx.currentTime + 0.01;
  tones.forEach((freq, i) => {
    const at = t0 + i * 0.09;
    const osc = actx.createOscillator();
    const gain = actx.createGain();
    osc.type = 'sine';
    osc.frequency.value = freq;
    gain.gain.setValueAtTime(0.0001, at);
    gain.gain.exponentialRampToValueAtTime(0.06, at + 0.015);
    gain.gain.exponentialRampToValueAtTime(0.0001, at + 0.18);
    osc.connect(gain);
    gain.connect(actx.destination);
    osc.start(at);
    osc.stop(at + 0.2);
  });
  return true;
}
