// Harness of the voice tests in Chromium: the whole client page plus a test
// entry that builds the feature context of the voice rooms on top of the
// page's real link (frames, suspension on a lost link, the ready frame,
// the end of a login) and installs the voice feature. Chromium gets a fake
// microphone (a periodic beep) and loopback peer connections. Members are
// given an identity made inside the page, so no password rounds are needed.
import { build } from 'esbuild';
import { chromium } from 'playwright-core';
import { fileURLToPath } from 'node:url';
import { startServer } from '../server/index.mjs';
import { startPageServer } from '../support/page-server.mjs';
import { CHROMIUM_PATH, CHROMIUM_ARGS, watchProblems } from '../support/chromium.mjs';

const ROOT = fileURLToPath(new URL('../..', import.meta.url));

const ENTRY = `
import './page/main.js';
import { provide } from './page/pending.js';
import { S, userOf } from './page/state.js';
import { $, h } from './page/dom.js';
import { icon } from './page/icons.js';
import { toast } from './page/toast.js';
import { openSide } from './page/drawers.js';
import { initial } from './page/format.js';
import { wsSend, offline } from './page/link.js';
import { keepIdentity } from './page/vault.js';
import { keepSession } from './page/api.js';
import { install } from './page/features/voice/index.js';

// The feature context: frames by type, events, login teardowns.
const frameHandlers = new Map();
const listeners = new Map();
const teardowns = [];
const run = (type, f) => { for (const fn of frameHandlers.get(type) || []) fn(f); };
const emit = (name, detail) => { for (const fn of listeners.get(name) || []) fn(detail); };
const chipEl = (user) => h('span', { class: 'chip', 'aria-hidden': 'true', data: { color: user.color } }, h('span', null, initial(user.username)));
const ctx = {
  S,
  link: {
    on(type, fn) { if (!frameHandlers.has(type)) frameHandlers.set(type, []); frameHandlers.get(type).push(fn); },
    send: (f) => wsSend(f),
    offline,
  },
  events: {
    on(name, fn) { if (!listeners.has(name)) listeners.set(name, []); listeners.get(name).push(fn); return () => {}; },
    emit,
  },
  session: { current: () => null, onEnd: (fn) => teardowns.push(fn) },
  ui: { $, h, icon, toast, chipEl, userOf, openSide },
};
for (const t of ['voice', 'voice:joined', 'voice:signal', 'voice:ended']) {
  const name = { voice: 'onVoice', 'voice:joined': 'onVoiceJoined', 'voice:signal': 'onVoiceSignal', 'voice:ended': 'onVoiceEnded' }[t];
  provide(name, (f) => run(t, f));
}
// What the conversation handlers would store before the voice feature runs.
provide('onChannel', (channel, createdBy) => { S.channels.set(channel.id, channel); run('channel', { t: 'channel', channel, createdBy }); });
provide('onChannelDelete', (id) => { S.channels.delete(id); S.voice.delete(id); run('channel:delete', { t: 'channel:delete', id }); });
provide('onUser', (user) => { S.users.set(user.id, user); run('user', { t: 'user', user }); });
provide('suspendVoice', () => emit('link:down'));
provide('resumeVoice', () => emit('ready'));
provide('leaveVoice', () => emit('logout'));
provide('cleanupVoice', () => { for (const fn of teardowns) fn(); });

// When the page has no peer connections (an old engine), set before load.
if (window.__noRtc) { delete window.RTCPeerConnection; }
const vc = install(ctx);

let pair = null;
async function newPair() {
  pair = await crypto.subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, false, ['deriveBits']);
  const raw = new Uint8Array(await crypto.subtle.exportKey('raw', pair.publicKey));
  const Q = await import('/crypto.js');
  return Q.b64(raw);
}
async function adopt(userId, pub, token) {
  await keepIdentity(userId, pub, pair.privateKey);
  keepSession(token);
}
// Figures of the link to one participant: bytes and packets received and
// the received audio level.
async function stats(userId) {
  const peer = vc.V.peers.get(userId);
  if (!peer) return null;
  const out = { state: peer.pc.connectionState, gen: peer.gen, bytes: 0, packets: 0, level: 0, energy: 0 };
  (await peer.pc.getStats()).forEach((r) => {
    if (r.type === 'inbound-rtp' && r.kind === 'audio') {
      out.bytes += r.bytesReceived || 0;
      out.packets += r.packetsReceived || 0;
      out.level = Math.max(out.level, r.audioLevel || 0);
      out.energy += r.totalAudioEnergy || 0;
    }
  });
  return out;
}
window.__t = { S, vc, V: vc.V, newPair, adopt, stats, emit };
`;

// Counts the chimes: every oscillator the page starts, with its frequency.
// window.__micDelay (ms) holds each microphone grant back.
const INIT = `
window.__tones = [];
// window.__blockPlay refuses playback as an autoplay policy would; every
// attempt is counted.
window.__plays = 0;
(() => {
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function () {
    window.__plays += 1;
    if (window.__blockPlay) return Promise.reject(new DOMException('blocked', 'NotAllowedError'));
    return play.call(this);
  };
})();
(() => {
  const md = navigator.mediaDevices;
  const get = md.getUserMedia.bind(md);
  md.getUserMedia = async (c) => {
    const s = await get(c);
    if (window.__micDelay) await new Promise((r) => setTimeout(r, window.__micDelay));
    return s;
  };
})();
(() => {
  const make = AudioContext.prototype.createOscillator;
  AudioContext.prototype.createOscillator = function () {
    const osc = make.call(this);
    const start = osc.start;
    osc.start = function (...a) { window.__tones.push(Math.round(osc.frequency.value * 100) / 100); return start.apply(this, a); };
    return osc;
  };
})();
`;

let bundle = null;
async function appBundle() {
  if (!bundle) {
    const out = await build({
      stdin: { contents: ENTRY, resolveDir: ROOT, sourcefile: 'voice-entry.js' },
      bundle: true, format: 'esm', write: false, logLevel: 'warning',
      external: ['/config.js', '/crypto.js'],
    });
    bundle = out.outputFiles[0].text;
  }
  return bundle;
}

export const MEDIA_ARGS = [
  '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', '--allow-loopback-in-peer-connection',
];

// A chat server with two voice rooms and a text room, a page server with the
// test entry, and one browser; each member is a fresh browser context.
export async function setup({ grace = 15000 } = {}) {
  const server = await startServer({ test: true });
  const { srv } = server;
  srv.voice.grace = grace;
  const text = srv.addChannel({ kind: 'text', name: 'général' });
  const room = srv.addChannel({ kind: 'voice', name: 'Salon vocal' });
  const other = srv.addChannel({ kind: 'voice', name: 'Jeux' });
  const pages = await startPageServer({
    server: server.url,
    extra: { '/app.js': { body: await appBundle(), type: 'text/javascript' }, '/favicon.ico': { body: '', type: 'image/x-icon' } },
  });
  const browser = await chromium.launch({ executablePath: CHROMIUM_PATH, headless: true, args: [...CHROMIUM_ARGS, ...MEDIA_ARGS] });
  const members = [];
  return {
    server, srv, control: server.control, pages, browser, text: text.id, room: room.id, other: other.id,
    async member(username, { admin = false, noRtc = false } = {}) {
      const context = await browser.newContext({ locale: 'fr-FR', permissions: ['microphone'] });
      await context.addInitScript(INIT + (noRtc ? 'window.__noRtc = true;' : ''));
      const page = await context.newPage();
      const problems = watchProblems(page);
      await page.goto(`${pages.url}/`);
      await page.waitForFunction(() => window.__t && !document.getElementById('auth').hidden);
      const pub = await page.evaluate(() => window.__t.newPair());
      const acc = srv.addAccount({ username, publicKey: pub, privateKey: 'page', isAdmin: admin });
      const token = srv.issueToken(acc.id);
      await page.evaluate(([id, p, t]) => window.__t.adopt(id, p, t), [acc.id, pub, token]);
      problems.length = 0; // the first start, signed out, logs its 401
      await page.reload();
      await page.waitForFunction(() => window.__t && window.__t.S.connected);
      const m = {
        id: acc.id, username, page, context, problems,
        // Presses a room's join button, as the user would.
        join: (roomId) => page.click(`#voice-channels [data-voice="${roomId}"]`),
        joined: () => page.waitForFunction(() => window.__t.V.gen != null && !window.__t.V.joining),
        v: (fn, arg) => page.evaluate(fn, arg),
        stats: (userId) => page.evaluate((id) => window.__t.stats(id), userId),
        tones: () => page.evaluate(() => window.__tones.slice()),
        toasts: () => page.evaluate(() => [...document.querySelectorAll('#toasts .toast')].map((e) => e.textContent)),
      };
      members.push(m);
      return m;
    },
    async close() {
      for (const m of members) await m.context.close().catch(() => {});
      await browser.close().catch(() => {});
      await pages.close();
      await server.close();
    },
  };
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls an async probe until it returns something truthy.
export async function until(probe, { timeout = 15000, every = 200, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await probe();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(every);
  }
}
