// Harness of the key and message-check tests in Chromium: the whole client
// page (dist/index.html with every section) plus a test entry that stands in
// for the conversation sections not built here: it opens incoming messages
// and edits into the room boxes, loads history pages, queues sends, and
// exposes the client state to page.evaluate as window.__t. Members are
// given an identity made inside the page, so no password rounds are needed.
import { build } from 'esbuild';
import { fileURLToPath } from 'node:url';
import { startServer } from '../server/index.mjs';
import { startPageServer } from '../support/page-server.mjs';
import { launchBrowser, watchProblems } from '../support/chromium.mjs';

const ROOT = fileURLToPath(new URL('../..', import.meta.url));

const ENTRY = `
import './page/main.js';
import { ctx } from './page/core/ctx.js';
import { S, getBox } from './page/core/state.js';
import { uid } from './page/ui/prefs.js';
import { endLogin } from './page/core/session.js';
import { K, keepIdentity, vault } from './page/crypto/vault.js';
import { keepSession, api } from './page/core/api.js';
import * as keys from './page/crypto/keys.js';
import * as open from './page/crypto/open.js';
import * as sq from './page/crypto/sendqueue.js';
import * as pinsCore from './page/crypto/pins.js';
import * as verify from './page/features/verify/verify.js';
const pins = { ...pinsCore, ...verify };
// The end of a login, the one way it ends.
const forgetKeys = () => endLogin();

const seen = [];
ctx.link.on('message', async ({ message: m, nonce }) => {
  if (!S.channels.has(m.channelId)) return;
  await open.openMessage(m);
  const box = S.box.get(m.channelId);
  if (box && !box.list.some((x) => x.id === m.id)) {
    box.list.push(m);
    open.markReplays(box.list);
  }
  if (nonce) S.pending.delete(nonce);
  seen.push(['message', m.id]);
});
ctx.link.on('message:edit', async ({ message: m }) => {
  await open.openMessage(m);
  const box = S.box.get(m.channelId);
  const i = box ? box.list.findIndex((x) => x.id === m.id) : -1;
  if (i >= 0) box.list[i] = m;
  seen.push(['edit', m.id]);
});
ctx.link.on('message:delete', ({ id, channelId }) => {
  const box = S.box.get(channelId);
  if (box) box.list = box.list.filter((x) => x.id !== id);
  seen.push(['delete', id]);
});
ctx.link.on('reactions', (f) => {
  const box = S.box.get(f.channelId);
  const m = box && box.list.find((x) => x.id === f.messageId);
  if (m) m.reactions = f.reactions;
  seen.push(['reactions', f.messageId, !!m]);
});

// One history page, opened message by message, merged before the box.
async function loadPage(channelId, older = false) {
  const box = getBox(channelId);
  const q = older && box.list.length ? '&before=' + box.list[0].id : '';
  const page = await api('GET', '/api/messages?channel=' + channelId + q);
  for (const m of page.messages) await open.openMessage(m);
  const have = new Set(box.list.map((m) => m.id));
  const fresh = page.messages.filter((m) => !have.has(m.id));
  box.list = older ? [...fresh, ...box.list] : [...fresh, ...box.list].sort((a, b) => a.id - b.id);
  box.loaded = true;
  open.markReplays(box.list);
}

function queue(channelId, content, extra = {}) {
  const p = { nonce: uid(), channelId, content, reply: null, attachment: null, file: null, ...extra };
  S.pending.set(p.nonce, p);
  sq.queueSend(() => sq.sendPending(p));
  return p.nonce;
}

// A new identity made in the page; the account is made by the test.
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
const view = (channelId) => (S.box.get(channelId)?.list || []).map((m) => ({
  id: m.id, locked: !!m.locked, invalid: !!m.invalid, plain: !!m.plain, content: m.content,
  reply: m.reply ? { id: m.reply.id, excerpt: m.reply.excerpt } : null, attachment: m.attachment ?? null,
}));
// The names of the records the key vault holds on this device.
const stored = () => vault.run('readonly', (s) => s.getAllKeys());
window.__t = { S, K, getBox, keys, open, sq, pins, seen, loadPage, queue, newPair, adopt, view, forgetKeys, stored };
`;

let bundle = null;
async function appBundle() {
  if (!bundle) {
    const out = await build({
      stdin: { contents: ENTRY, resolveDir: ROOT, sourcefile: 'keys-entry.js' },
      bundle: true, format: 'esm', write: false, logLevel: 'warning',
      external: ['/config.js', '/crypto.js'],
    });
    bundle = out.outputFiles[0].text;
  }
  return bundle;
}

// A chat server, a page server serving the client with the test entry, and
// one browser. Devices are fresh browser contexts.
export async function setup() {
  const server = await startServer({ test: true });
  const pages = await startPageServer({
    server: server.url,
    extra: { '/app.js': { body: await appBundle(), type: 'text/javascript' }, '/favicon.ico': { body: '', type: 'image/x-icon' } },
  });
  const browser = await launchBrowser();
  const devices = [];
  return {
    server, srv: server.srv, control: server.control, pages, browser,
    // A member in the browser: account made on the server with an identity
    // made in the page; the page is reloaded signed in. Resolves once the
    // link is ready.
    async device(username, { ready = true } = {}) {
      const context = await browser.newContext();
      const page = await context.newPage();
      const problems = watchProblems(page);
      await page.goto(`${pages.url}/`);
      await page.waitForFunction(() => window.__t && !document.getElementById('auth').hidden);
      const pub = await page.evaluate(() => window.__t.newPair());
      const acc = server.srv.addAccount({ username, publicKey: pub, privateKey: 'page' });
      const token = server.srv.issueToken(acc.id);
      await page.evaluate(([id, p, t]) => window.__t.adopt(id, p, t), [acc.id, pub, token]);
      const d = { id: acc.id, username, publicKey: pub, token, page, context, problems };
      d.reload = async () => {
        problems.length = 0; // the first start, signed out, logs its 401
        await page.reload();
        if (ready) await page.waitForFunction(() => window.__t && window.__t.S.connected);
      };
      await d.reload();
      devices.push(d);
      return d;
    },
    async close() {
      for (const d of devices) await d.context.close().catch(() => {});
      await browser.close().catch(() => {});
      await pages.close();
      await server.close();
    },
  };
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
