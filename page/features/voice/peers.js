// @ts-check
// One peer connection per other participant of the user's voice room,
// negotiated through `voice:signal` frames that the server relays. Offers
// that cross are settled by the polite/impolite rule: the side with the
// greater user id is polite and yields.
import * as media from './media-any.js';
import { SignalHold } from './held-signals.js';

export const LINK_GRACE = 8000;

export function installPeers(vc) {
  const { V, S } = vc;
  const warn = (what, e) => console.warn(`vocal : ${what}`, e);

  const current = (peer) => V.peers.get(peer.userId) === peer;
  // Signals from senders the roster does not list yet, until its next
  // version (they belong to links to come: dropped with all the links).
  // On the shared object, where what waits can be seen.
  const held = new SignalHold();
  vc.held = held;

  function signal(peer, data) {
    vc.send({ t: 'voice:signal', to: peer.userId, toGen: peer.gen, data });
  }

  vc.closePeer = (userId) => {
    const peer = V.peers.get(userId);
    if (!peer) return;
    V.peers.delete(userId);
    clearTimeout(peer.graceTimer);
    try {
      peer.pc.close();
    } catch (e) {
      warn('fermeture', e);
    }
    if (peer.audio) media.detachPlayback(peer.audio);
    peer.audio = null;
    vc.stopLevel(userId);
  };

  vc.closeAllPeers = () => {
    held.clear();
    for (const id of [...V.peers.keys()]) vc.closePeer(id);
  };

  vc.createPeer = (userId, gen) => {
    vc.closePeer(userId);
    const pc = media.makeConnection(V.iceServers);
    const peer = {
      userId, gen, pc,
      polite: S.me.id > userId,
      makingOffer: false,
      ignoreOffer: false,
      audio: null,
      queue: Promise.resolve(),
      since: performance.now(),
      graceTimer: null,
    };
    V.peers.set(userId, peer);
    // Still without a connection when the grace ends: shown as lost now,
    // without waiting for another event.
    peer.graceTimer = setTimeout(() => {
      if (current(peer)) vc.renderVoiceChannels();
    }, LINK_GRACE + 100);
    media.addMicrophone(pc, V.stream);

    pc.onnegotiationneeded = async () => {
      try {
        peer.makingOffer = true;
        await pc.setLocalDescription();
        if (current(peer)) signal(peer, { description: media.plainDescription(pc.localDescription) });
      } catch (e) {
        warn('offre impossible', e);
      } finally {
        peer.makingOffer = false;
      }
    };
    pc.onicecandidate = (ev) => {
      if (ev.candidate && current(peer)) signal(peer, { candidate: media.plainCandidate(ev.candidate) });
    };
    pc.ontrack = (ev) => {
      if (current(peer)) vc.playRemote(peer, media.streamOfTrack(ev));
    };
    pc.onconnectionstatechange = () => {
      if (!current(peer)) return;
      if (pc.connectionState === 'failed') pc.restartIce();
      vc.renderVoiceChannels();
    };
    return peer;
  };

  async function handleSignal(peer, data) {
    const { pc } = peer;
    const { description, candidate } = data;
    if (description) {
      const offer = description.type === 'offer';
      const collision = offer && (peer.makingOffer || pc.signalingState !== 'stable');
      peer.ignoreOffer = collision && !peer.polite;
      if (peer.ignoreOffer) return;
      await pc.setRemoteDescription(description);
      if (offer) {
        await pc.setLocalDescription();
        signal(peer, { description: media.plainDescription(pc.localDescription) });
      }
    } else if (candidate) {
      try {
        await pc.addIceCandidate(candidate);
      } catch (e) {
        if (!peer.ignoreOffer) throw e;
      }
    }
  }

  // A signal from a participant whom the roster lists with that generation.
  function accept(from, fromGen, data) {
    let peer = V.peers.get(from);
    if (peer && peer.gen > fromGen) return;
    if (!peer || peer.gen !== fromGen) peer = vc.createPeer(from, fromGen);
    peer.queue = peer.queue.then(() => handleSignal(peer, data)).catch((e) => warn('signal', e));
  }

  const listed = (members, from, fromGen) => members.some((m) => m && m.userId === from && m.gen === fromGen);

  vc.onVoiceSignal = ({ from, fromGen, data }) => {
    if (V.channelId == null || !V.stream || V.joining) return;
    if (!S.me || from === S.me.id || !data || typeof data !== 'object') return;
    // Only participants of the user's room, as its roster lists them, may
    // open a link: the link carries the microphone. Others wait for the
    // room's next roster.
    if (listed(S.voice.get(V.channelId) || [], from, fromGen)) accept(from, fromGen, data);
    else held.hold({ from, fromGen, data });
  };

  // The user's room has a new roster (and the links it no longer lists are
  // closed): the held signals of the senders it lists go on, the others go.
  vc.releaseSignals = (members) => {
    for (const s of held.take(members)) accept(s.from, s.fromGen, s.data);
  };

  vc.linkLost = (peer) => {
    const state = peer.pc.connectionState;
    if (state === 'failed' || state === 'disconnected') return true;
    return state !== 'connected' && performance.now() - peer.since > LINK_GRACE;
  };
}
