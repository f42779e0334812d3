// Harness of the key and message-check tests in Chromium: the whole client
// page (dist/index.html with every section) plus a test entry that stands in
// for the parts not driven through the page's controls: it loads history
// pages through the conversations feature, queues sends, records the order
// of handled frames, and exposes the client state to page.evaluate as
// window.__t. Members are
// given an identity made inside the page, so no password rounds are needed.
import { startServer } from '../server/index.mjs';
import { startPageServer } from '../support/page-server.mjs';
import { launchBrowser, watchProblems } from '../support/chromium.mjs';
import { bundleEntry, PAGE_IDENTITY, adoptPageIdentity } from '../support/page-bundle.mjs';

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
import { C } from './page/features/conversations/hub.js';
const pins = { ...pinsCore, ...verify };
// The end of a login, the one way it ends.
const forgetKeys = () => endLogin();

// The conversations feature handles the frames; these only record, after
// it, the order in which frames were handled.
const seen = [];
ctx.link.on('message', ({ message: m }) => { seen.push(['message', m.id]); });
ctx.link.on('message:edit', ({ message: m }) => { seen.push(['edit', m.id]); });
ctx.link.on('message:delete', ({ id }) => { seen.push(['delete', id]); });
ctx.link.on('reactions', (f) => {
  const m = S.box.get(f.channelId)?.list.find((x) => x.id === f.messageId);
  seen.push(['reactions', f.messageId, !!m]);
});

// One history page through the conversations feature (newest, or older);
// a page asked for by the page itself (the room opened after the ready
// frame) is let finish first, so the page loaded is the one asked for now.
async function loadPage(channelId, older = false) {
  const settled = async () => { while (getBox(channelId).loading) await new Promise((r) => setTimeout(r, 20)); };
  await settled();
  await C.loadHistory(channelId, older);
  await settled();
}

function queue(channelId, content, extra = {}) {
  const p = { nonce: uid(), channelId, content, reply: null, attachment: null, file: null, ...extra };
  S.pending.set(p.nonce, p);
  sq.queueSend(() => sq.sendPending(p));
  return p.nonce;
}

${PAGE_IDENTITY}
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
  if (!bundle) bundle = await bundleEntry(ENTRY, 'keys-entry.js');
  return bundle;
}

// A chat server, a page server serving the client with the test entry, and
// one browser. Devices are fresh browser contexts.
export async function setup() {
  const server = await startServer({ test: true });
  const pages = await startPageServer({
    server: server.url,
    app: await appBundle(),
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
      const { id, publicKey, token } = await adoptPageIdentity(page, server.srv, username);
      const d = { id, username, publicKey, token, page, context, problems };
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
