// @ts-check
// What the user hears and how the own sound is controlled: playback of each
// participant, the unlock when the web view blocks playback, mute and
// deafen with the `voice:state` report, the speaking meters and the chimes.
import * as media from './media-any.js';

export const CHIMES = {
  join: [523.25, 783.99],
  leave: [783.99, 523.25],
  on: [659.25],
  off: [440],
};
export const LEVEL_THRESHOLD = 0.015;
export const SPEAKING_HOLD_MS = 300;
export const METER_TICK_MS = 100;
export const UNLOCK_TEXT = 'Touche l’écran pour entendre le vocal.';

export function installAudio(vc) {
  const { V, S, ui } = vc;
  const now = () => performance.now();

  vc.audioCtx = () => {
    V.ctx = media.audioContext(V.ctx);
    return V.ctx;
  };

  vc.chime = (kind) => media.chime(V.ctx, CHIMES[kind]);

  vc.applyMic = () => {
    media.setMicEnabled(V.stream, !V.muted && !V.deafened);
    for (const peer of V.peers.values()) if (peer.audio) media.setPlaybackMuted(peer.audio, V.deafened);
  };

  vc.sendVoiceState = () => {
    vc.send({ t: 'voice:state', muted: V.muted || V.deafened, deafened: V.deafened });
  };

  vc.toggleMute = () => {
    if (V.deafened) {
      V.deafened = false;
      V.muted = false;
    } else {
      V.muted = !V.muted;
    }
    vc.applyMic();
    vc.chime(V.muted ? 'off' : 'on');
    vc.sendVoiceState();
    vc.renderVoice();
  };

  vc.toggleDeafen = () => {
    V.deafened = !V.deafened;
    vc.applyMic();
    vc.chime(V.deafened ? 'off' : 'on');
    vc.sendVoiceState();
    vc.renderVoice();
  };

  function armAudioUnlock() {
    if (V.unlockArmed) return;
    V.unlockArmed = true;
    ui.toast(UNLOCK_TEXT);
    document.addEventListener('pointerdown', () => {
      V.unlockArmed = false;
      vc.audioCtx();
      for (const peer of V.peers.values()) if (peer.audio) media.play(peer.audio);
    }, { once: true, capture: true });
  }

  vc.playRemote = (peer, stream) => {
    if (!peer.audio) peer.audio = media.newPlayer(ui.$('voice-audio'));
    media.attach(peer.audio, stream);
    media.setPlaybackMuted(peer.audio, V.deafened);
    media.play(peer.audio).then((ok) => {
      if (!ok && V.peers.get(peer.userId) === peer) armAudioUnlock();
    });
    vc.watchLevel(peer.userId, stream);
  };

  // --- speaking meters ------------------------------------------------------

  vc.setSpeaking = (userId, on) => {
    for (const el of document.querySelectorAll(`[data-voice-user="${Number(userId)}"]`)) el.classList.toggle('speaking', on);
  };

  function tickMeters() {
    const t = now();
    const self = S.me ? S.me.id : null;
    for (const [userId, m] of V.meters) {
      const level = m.meter.level();
      const silent = userId === self && (V.muted || V.deafened);
      if (!silent && level > LEVEL_THRESHOLD) m.last = t;
      const speaking = m.last > 0 && t - m.last < SPEAKING_HOLD_MS;
      if (speaking !== m.speaking) {
        m.speaking = speaking;
        vc.setSpeaking(userId, speaking);
      }
    }
  }

  vc.watchLevel = (userId, stream) => {
    if (!V.ctx || !media.hasAudio(stream)) return;
    vc.stopLevel(userId);
    V.meters.set(userId, { meter: media.makeMeter(V.ctx, stream), last: 0, speaking: false });
    if (!V.meterTimer) V.meterTimer = setInterval(tickMeters, METER_TICK_MS);
  };

  vc.stopLevel = (userId) => {
    const m = V.meters.get(userId);
    if (!m) return;
    m.meter.disconnect();
    V.meters.delete(userId);
    vc.setSpeaking(userId, false);
    if (!V.meters.size && V.meterTimer) {
      clearInterval(V.meterTimer);
      V.meterTimer = null;
    }
  };
}
