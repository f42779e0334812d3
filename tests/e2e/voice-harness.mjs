// Harness of the voice tests in Chromium: the whole client page as
// page/main.js makes it, voice feature included, plus a test entry that
// exposes the feature's shared object (what its `install` returns, caught
// by a wrapper the test build puts between main.js and the feature) and the
// client state as window.__t. Chromium gets a fake microphone (a periodic
// beep) and loopback peer connections. Members are given an identity made
// inside the page, so no password rounds are needed.
import { chromium } from 'playwright-core';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServer } from '../server/index.mjs';
import { startPageServer } from '../support/page-server.mjs';
import { CHROMIUM_PATH, CHROMIUM_ARGS, watchProblems } from '../support/chromium.mjs';
import { bundleEntry, PAGE_IDENTITY } from '../support/page-bundle.mjs';

const ROOT = fileURLToPath(new URL('../..', import.meta.url));
const VOICE = join(ROOT, 'page/features/voice/index.js');

// Until the conversations feature is in the page, nobody else takes room
// and member frames into the client state: this stands in for it, ahead of
// every feature (the voice feature expects them stored when it redraws).
const STAND_IN = `
import { on } from './page/core/link.js';
import { S } from './page/core/state.js';
on('channel', ({ channel }) => { S.channels.set(channel.id, { ...S.channels.get(channel.id), ...channel }); });
on('channel:delete', ({ id }) => { S.channels.delete(id); S.voice.delete(id); });
on('user', ({ user }) => { S.users.set(user.id, { ...S.users.get(user.id), ...user }); });
`;
const CONVERSATIONS = existsSync(join(ROOT, 'page/features/conversations/index.js'));

// Between main.js and the voice feature: the real install, its result kept.
const HOOK = `
import { install as real } from ${JSON.stringify(VOICE)};
export function install(ctx) {
  const vc = real(ctx);
  window.__voiceFeature = vc;
  return vc;
}
`;

const ENTRY = `
${CONVERSATIONS ? '' : "import 'voice-test:stand-in';"}
import './page/main.js';
import { ctx } from './page/core/ctx.js';
import { S } from './page/core/state.js';
import { keepIdentity } from './page/crypto/vault.js';
import { keepSession } from './page/core/api.js';

const vc = window.__voiceFeature;
// What the room dialog would be asked for.
const edits = [];
ctx.events.on('room:edit-request', (d) => { edits.push(d); });

${PAGE_IDENTITY}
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
window.__t = { S, vc, V: vc.V, newPair, adopt, stats, edits, emit: ctx.events.emit };
`;

// The test build's own modules, and the wrapper in place of the voice
// feature for main.js only.
const testModules = {
  name: 'voice-test',
  setup(b) {
    b.onResolve({ filter: /^voice-test:/ }, (a) => ({ path: a.path, namespace: 'voice-test' }));
    b.onResolve({ filter: /features\/voice\/index\.js$/ }, (a) => (
      a.importer === join(ROOT, 'page/main.js') ? { path: 'voice-test:hook', namespace: 'voice-test' } : undefined));
    b.onLoad({ filter: /.*/, namespace: 'voice-test' }, (a) => ({
      contents: a.path === 'voice-test:hook' ? HOOK : STAND_IN, resolveDir: ROOT, loader: 'js',
    }));
  },
};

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
  if (!bundle) bundle = await bundleEntry(ENTRY, 'voice-entry.js', { plugins: [testModules] });
  return bundle;
}

export const MEDIA_ARGS = [
  '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', '--allow-loopback-in-peer-connection',
];

// A chat server with two voice rooms and a text room, a page server with the
// test entry, and one browser; each member is a fresh browser context.
// `server` is a test chat server already running (closed by its owner);
// `microphone`, a WAV file that every member's fake microphone plays in a
// loop in place of the beep.
export async function setup({ grace = 15000, server: given = null, microphone = null } = {}) {
  const server = given || await startServer({ test: true });
  const { srv } = server;
  srv.voice.grace = grace;
  const text = srv.addChannel({ kind: 'text', name: 'général' });
  const room = srv.addChannel({ kind: 'voice', name: 'Salon vocal' });
  const other = srv.addChannel({ kind: 'voice', name: 'Jeux' });
  const pages = await startPageServer({
    server: server.url,
    app: await appBundle(),
  });
  const browser = await chromium.launch({ executablePath: CHROMIUM_PATH, headless: true, args: [
    ...CHROMIUM_ARGS, ...MEDIA_ARGS, ...(microphone ? [`--use-file-for-fake-audio-capture=${microphone}`] : []),
  ] });
  const members = [];
  return {
    server, srv, control: server.control, pages, browser, text: text.id, room: room.id, other: other.id,
    async member(username, { admin = false, noRtc = false } = {}) {
      const context = await browser.newContext({ locale: 'fr-FR', permissions: ['microphone'] });
      // An engine without peer connections (older WebKitGTK).
      await context.addInitScript(INIT + (noRtc ? 'delete window.RTCPeerConnection;' : ''));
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
    // Members made in order, then joining the voice room one after the other,
    // each waiting for the server's answer before the next presses.
    async inRoom(...names) {
      const joining = [];
      for (const name of names) joining.push(await this.member(name));
      for (const m of joining) {
        await m.join(room.id);
        await m.joined();
      }
      return joining;
    },
    async close() {
      for (const m of members) await m.context.close().catch(() => {});
      await browser.close().catch(() => {});
      await pages.close();
      if (!given) await server.close();
    },
  };
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Until a member hears another: the link is connected and sound with a level
// arrives from that member.
export const heard = (m, from) => until(async () => {
  const s = await m.stats(from);
  return s && s.state === 'connected' && s.bytes > 0 && s.level > 0 && s;
  // Generous: a loaded machine may take a while to connect.
}, { what: `${m.username} hearing ${from}`, timeout: 30000 });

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
