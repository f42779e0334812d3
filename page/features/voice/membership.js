// @ts-check
// The user's own participation in a voice room: joining (the microphone
// first, then `voice:join`), the server's answer, roster updates, the end
// decided by the server, leaving, the clean-up, and the suspension while
// the live link is down with the rejoin once it is back.
import * as media from './media-any.js';

export const TEXTS = {
  unsupported: 'Le vocal demande un navigateur récent et une adresse en https.',
  micRefused: 'Micro refusé. Autorise-le pour ce site dans les réglages du navigateur.',
  noMic: 'Aucun micro utilisable sur cet appareil.',
};

export const VOICE_ENDED = {
  full: 'Le salon vocal est plein.',
  elsewhere: 'Tu as rejoint le vocal depuis un autre appareil.',
  deleted: 'Ce salon vocal a été supprimé.',
  missing: 'Ce salon vocal n’existe plus.',
};
export const VOICE_LEFT = 'Tu as quitté le vocal.';

export function endedText(reason, max) {
  if (reason === 'full' && max) return `Le salon vocal est plein (${max} personnes au maximum).`;
  return Object.hasOwn(VOICE_ENDED, reason) ? VOICE_ENDED[reason] : VOICE_LEFT;
}

export function installMembership(vc) {
  const { V, S, ui } = vc;

  const joinFrame = () => ({ t: 'voice:join', channelId: V.channelId, muted: V.muted || V.deafened, deafened: V.deafened });
  const render = () => {
    vc.renderVoice();
    vc.renderVoiceChannels();
  };

  vc.cleanupVoice = () => {
    vc.closeAllPeers();
    media.stopStream(V.stream);
    // The own meter is the only one left once the links are closed.
    for (const id of [...V.meters.keys()]) vc.stopLevel(id);
    V.stream = null;
    V.channelId = null;
    V.gen = null;
    V.joining = false;
    V.resuming = false;
    V.attempt = null;
    render();
  };

  vc.leaveVoice = ({ quiet = false } = {}) => {
    if (V.channelId == null) return;
    vc.send({ t: 'voice:leave', channelId: V.channelId });
    if (!quiet) vc.chime('leave');
    vc.cleanupVoice();
  };

  // Runs inside the user's click up to the first wait, so that the audio
  // context may start.
  vc.joinVoice = async (channelId) => {
    if (V.channelId === channelId) return;
    if (!S.connected) {
      vc.offline();
      return;
    }
    if (!media.supported()) {
      ui.toast(TEXTS.unsupported);
      return;
    }
    vc.audioCtx();
    if (V.channelId != null) vc.leaveVoice({ quiet: true });
    const attempt = {};
    V.attempt = attempt;
    V.channelId = channelId;
    V.joining = true;
    V.resuming = false;
    render();
    let stream;
    try {
      stream = await media.getMicrophone();
    } catch (e) {
      if (V.attempt === attempt) vc.cleanupVoice();
      ui.toast(e && e.name === 'NotAllowedError' ? TEXTS.micRefused : TEXTS.noMic);
      return;
    }
    // Left, chose another room or signed out while the request was open
    // (also when the same room was chosen again meanwhile: that is another
    // request, with its own grant).
    if (V.attempt !== attempt || V.channelId !== channelId) {
      media.stopStream(stream);
      return;
    }
    V.attempt = null;
    V.stream = stream;
    vc.applyMic();
    if (S.me) vc.watchLevel(S.me.id, stream);
    if (!vc.send(joinFrame())) {
      vc.cleanupVoice();
      vc.offline();
    }
  };

  vc.onVoiceJoined = ({ channelId, gen, peers, iceServers }) => {
    if (channelId !== V.channelId || !V.stream) {
      vc.send({ t: 'voice:leave', channelId });
      return;
    }
    const first = V.joining && !V.resuming;
    V.joining = false;
    V.resuming = false;
    V.gen = gen;
    V.iceServers = Array.isArray(iceServers) ? iceServers : [];
    const self = S.me ? S.me.id : null;
    for (const p of Array.isArray(peers) ? peers : []) {
      if (!p || p.userId === self) continue;
      const link = V.peers.get(p.userId);
      if (!link || link.gen !== p.gen) vc.createPeer(p.userId, p.gen);
    }
    if (first) vc.chime('join');
    render();
  };

  vc.onVoice = ({ channelId, members }) => {
    const before = S.voice.get(channelId) || [];
    const list = Array.isArray(members) ? members : [];
    if (list.length) S.voice.set(channelId, list);
    else S.voice.delete(channelId);
    if (channelId === V.channelId && !V.joining) {
      const self = S.me ? S.me.id : null;
      // The server no longer counts this participation: rejoin. The rejoin
      // brings a new generation, so everyone drops the links to the old one
      // and waits for new calls: this side drops its own too, or it would
      // keep a link nobody answers and call no one.
      if (!list.some((m) => m.userId === self && m.gen === V.gen)) {
        vc.closeAllPeers();
        vc.resumeVoice();
        return;
      }
      for (const [userId, link] of [...V.peers]) {
        const m = list.find((x) => x.userId === userId);
        if (!m || m.gen !== link.gen) vc.closePeer(userId);
      }
      vc.releaseSignals(list);
      if (!V.deafened) {
        const had = new Set(before.map((m) => m.userId));
        const has = new Set(list.map((m) => m.userId));
        if (list.some((m) => m.userId !== self && !had.has(m.userId))) vc.chime('join');
        else if (before.some((m) => m.userId !== self && !has.has(m.userId))) vc.chime('leave');
      }
    }
    vc.renderVoiceChannels();
  };

  vc.onVoiceEnded = ({ channelId, reason, max }) => {
    if (V.channelId == null || channelId !== V.channelId) return;
    vc.cleanupVoice();
    ui.toast(endedText(reason, max));
  };

  vc.suspendVoice = () => {
    if (V.channelId == null) return;
    vc.closeAllPeers();
    V.joining = true;
    V.resuming = true;
    render();
  };

  vc.resumeVoice = () => {
    if (V.channelId == null || !V.stream) return;
    const room = S.channels.get(V.channelId);
    if (!room || room.kind !== 'voice') {
      vc.cleanupVoice();
      return;
    }
    V.joining = true;
    V.resuming = true;
    vc.send(joinFrame());
  };
}
