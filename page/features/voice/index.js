// @ts-check
// Voice rooms: membership, peer connections, audio and the panel, wired to
// the page.
//
// Uses from ctx: S, link.on/send, events ("ready", "link:down", "logout",
// "rooms:rendered"; emits "room:edit-request"), session.onEnd. The parts
// of the feature share one object `vc`: the voice state `V`, the client
// state, the page helpers they use and the functions each part adds.
import { $, h } from '../../ui/dom.js';
import { icon } from '../../ui/icons.js';
import { toast } from '../../ui/toast.js';
import { OFFLINE } from '../../core/texts.js';
import { installAudio } from './audio.js';
import { installPeers } from './peers.js';
import { installMembership } from './membership.js';
import { installPanel } from './panel.js';

// The voice state: one per page, never replaced.
function newVoiceState() {
  return {
    channelId: null,
    joining: false,
    resuming: false,
    gen: null,
    stream: null,
    peers: new Map(),
    iceServers: [],
    muted: false,
    deafened: false,
    ctx: null,
    meters: new Map(),
    meterTimer: null,
    unlockArmed: false,
    attempt: null,
  };
}

/**
 * Installs the voice rooms; returns the feature's shared object (its state
 * `V` and its operations).
 * @param {import('../../core/ctx.js').Ctx} ctx
 */
export function install(ctx) {
  /** @type {any} */
  const vc = {
    V: newVoiceState(),
    S: ctx.S,
    ui: { $, h, icon, toast },
    send: (/** @type {object} */ frame) => ctx.link.send(frame),
    offline: () => toast(OFFLINE),
    editRoom: (/** @type {number} */ id) => ctx.events.emit('room:edit-request', { id }),
  };
  installAudio(vc);
  installPeers(vc);
  installMembership(vc);
  installPanel(vc);
  const { V } = vc;

  /**
   * @param {string} what
   * @param {(...args: any[]) => any} fn
   */
  const guard = (what, fn) => (/** @type {any[]} */ ...args) => {
    try {
      return fn(...args);
    } catch (e) {
      console.error(`vocal : ${what}`, e);
      return undefined;
    }
  };

  ctx.link.on('voice', (f) => vc.onVoice(f));
  ctx.link.on('voice:joined', (f) => vc.onVoiceJoined(f));
  ctx.link.on('voice:signal', (f) => vc.onVoiceSignal(f));
  ctx.link.on('voice:ended', (f) => vc.onVoiceEnded(f));
  // Room and member changes, once the conversation handlers (installed
  // before) have stored them.
  ctx.link.on('channel', (f) => {
    vc.renderVoiceChannels();
    if (f.channel && f.channel.id === V.channelId) vc.renderVoice();
  });
  ctx.link.on('channel:delete', () => vc.renderVoiceChannels());
  ctx.link.on('user', () => vc.renderVoiceChannels());

  ctx.events.on('ready', guard('reprise', () => {
    // The list was emptied by the intake of the ready frame: every row is
    // made again after each connection (the edit buttons follow the user's
    // current rights).
    vc.renderVoiceChannels();
    vc.resumeVoice();
    vc.renderVoice();
  }));
  ctx.events.on('link:down', guard('suspension', () => vc.suspendVoice()));
  // Logging out leaves quietly, before the logout request ends the link.
  ctx.events.on('logout', guard('départ', () => vc.leaveVoice({ quiet: true })));
  ctx.events.on('rooms:rendered', guard('liste', () => vc.renderVoiceChannels()));
  // Whatever ends a login releases the microphone.
  ctx.session.onEnd(guard('nettoyage', () => vc.cleanupVoice()));

  return vc;
}
