// The voice transport of the Linux program, for web engines without
// WebRTC: the microphone, one link per participant and its negotiation.
// Events arrive on the function given (a channel per link, one for the
// microphone):
//   ostrelNative.voice.openMicrophone(onEvent) -> Promise   // {event: 'level'|'ended', data}
//   .closeMicrophone(), .mute(muted), .deafen(deafened), .levels()
//   .createLink(iceServers, onEvent) -> Promise<{ id, skipped, close() }>
//     // events: 'negotiationneeded', 'icecandidate', 'connectionstatechange',
//     //         'signalingstatechange', 'track', 'level'
//   .addMicrophone(id), .createOffer(id), .createAnswer(id),
//   .setLocalDescription(id) -> {type, sdp}, .setRemoteDescription(id, {type, sdp}),
//   .addIceCandidate(id, candidate), .restartIce(id)
(() => {
  'use strict';
  const T = window.ostrelNative;
  if (!T || window.top !== window) return;

  let microphone = null;
  const on = (id, cmd, args) => T.invoke(cmd, Object.assign({ link: id }, args || {}));

  T.voice = Object.freeze({
    openMicrophone(onEvent) {
      if (microphone) microphone.close();
      const channel = T.channel(onEvent);
      microphone = channel;
      return T.invoke('voice.microphone_open', {}, { channel }).then(
        () => undefined,
        (e) => { channel.close(); throw e; });
    },
    closeMicrophone() {
      if (microphone) microphone.close();
      microphone = null;
      return T.invoke('voice.microphone_close');
    },
    mute: (muted) => T.invoke('voice.mute', { muted: !!muted }),
    deafen: (deafened) => T.invoke('voice.deafen', { deafened: !!deafened }),
    levels: () => T.invoke('voice.levels'),
    createLink(iceServers, onEvent) {
      const channel = T.channel(onEvent);
      return T.invoke('voice.link_create', { iceServers: Array.isArray(iceServers) ? iceServers : [] }, { channel })
        .then((r) => Object.freeze({
          id: r.link,
          skipped: r.skippedIceServers || [],
          close() {
            channel.close();
            return T.invoke('voice.link_close', { link: r.link });
          },
        }), (e) => { channel.close(); throw e; });
    },
    addMicrophone: (id) => on(id, 'voice.link_add_microphone'),
    createOffer: (id) => on(id, 'voice.link_create_offer'),
    createAnswer: (id) => on(id, 'voice.link_create_answer'),
    setLocalDescription: (id) => on(id, 'voice.link_set_local_description'),
    setRemoteDescription: (id, description) => on(id, 'voice.link_set_remote_description', { description }),
    addIceCandidate: (id, candidate) => on(id, 'voice.link_add_ice_candidate', { candidate }),
    restartIce: (id) => on(id, 'voice.link_restart_ice'),
  });
})();
