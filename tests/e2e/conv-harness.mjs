// Harness of the conversation tests in Chromium (or, with
// OSTREL_E2E_ENGINE=webkit, in WebKitGTK: see tests/support/webkit-page.mjs):
// the whole client page with a test entry that only adds what a test needs
// to look inside (the client state, the conversation functions) and stands
// in for the composer (a message queued the way it queues one). Members get
// an identity made in the page, so no password rounds are needed; other
// members are bots that hold the rooms' keys.
import { startServer } from '../server/index.mjs';
import { startPageServer } from '../support/page-server.mjs';
import { launchBrowser, watchProblems } from '../support/chromium.mjs';
import { addBot, Bot, Q } from '../support/bot.mjs';
import { bundleEntry, PAGE_IDENTITY, adoptPageIdentity } from '../support/page-bundle.mjs';
import { engine, webkitPages } from '../support/webkit-page.mjs';

const ENTRY = `
import './page/main.js';
import { ctx } from './page/core/ctx.js';
import { S, getBox } from './page/core/state.js';
import { uid } from './page/ui/prefs.js';
import { keepIdentity } from './page/crypto/vault.js';
import { keepSession } from './page/core/api.js';
import * as sq from './page/crypto/sendqueue.js';
import { C } from './page/features/conversations/hub.js';
import { planMessages } from './page/ui/message-plan.js';
import { sameDay, dayLabel } from './page/ui/format.js';
import { pendingFor } from './page/core/state.js';

${PAGE_IDENTITY}
// What the composer does with a new message of the open room.
function send(content) {
  const nonce = uid();
  const p = { id: 'p' + nonce, pending: true, nonce, channelId: S.current, userId: S.me.id, content,
    createdAt: Date.now(), reply: null, attachment: null, file: null, reactions: [] };
  S.pending.set(nonce, p);
  sq.queueSend(() => sq.sendPending(p));
  ctx.events.emit('messages:redraw', { bottom: true });
  return nonce;
}
const events = [];
for (const name of ['message:new', 'room:leaving', 'room:opened', 'attachment:show', 'attachment:download', 'message:deleted', 'user:changed']) {
  ctx.events.on(name, (d) => { events.push([name, d && d.message ? { id: d.message.id, mention: d.mention } : d && d.attachment ? d.attachment.id : d]); });
}
// The rows a full redraw of the open room draws, every one built afresh.
function fullRows() {
  const box = S.current === null ? undefined : S.box.get(S.current);
  if (!box) return [];
  const plan = planMessages({ messages: box.list, pending: pendingFor(S.current), marker: S.marker,
    meId: S.me ? S.me.id : null, sameDay, dayLabel });
  return C.drawRows((draw) => plan.map((r) => draw(r, null)));
}
window.__c = { S, C, ctx, getBox, newPair, adopt, send, events, fullRows };
`;

let bundle = null;
async function appBundle() {
  if (!bundle) bundle = await bundleEntry(ENTRY, 'conv-entry.js');
  return bundle;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A chat server, the page with the test entry, one browser; rooms with a
// key that every device and bot of the test holds.
export async function setup() {
  const server = await startServer({ test: true });
  const { srv, control } = server;
  const pages = await startPageServer({
    server: server.url,
    app: await appBundle(),
  });
  const webkit = engine() === 'webkit' ? await webkitPages() : null;
  const browser = webkit ? null : await launchBrowser();
  const devices = [];
  const bots = [];
  const w = {
    server, srv, control, browser,
    // A member in the browser, signed in once the page is loaded. `clock`:
    // a time to install Playwright's clock at before the page loads.
    async device(username, { clock, viewport = { width: 1100, height: 700 } } = {}) {
      let context;
      let page;
      let problems;
      if (webkit) {
        if (clock !== undefined) throw new Error('no clock in WebKitGTK');
        page = await webkit.page({ viewport });
        context = { close: () => page.close() };
        problems = page.problems;
      } else {
        context = await browser.newContext({ locale: 'fr-FR', timezoneId: 'Europe/Paris', viewport });
        page = await context.newPage();
        if (clock !== undefined) await page.clock.install({ time: clock });
        problems = watchProblems(page);
      }
      await page.goto(`${pages.url}/`);
      const { id, publicKey } = await adoptPageIdentity(page, srv, username, { via: '__c' });
      const d = { id, username, publicKey, page, context, problems };
      d.start = async () => {
        problems.length = 0; // the first start, signed out, logs its 401
        await page.reload();
        await page.waitForFunction(() => window.__c && window.__c.S.connected);
      };
      devices.push(d);
      return d;
    },
    async bot(username) {
      const b = new Bot(server.url, await addBot(server, username));
      b.username = username;
      bots.push(b);
      return b;
    },
    // A room whose key every member given holds; yields { id, keyId, enc(payload, author) }.
    async room(name, { kind = 'text', members = [], dmOf = [] } = {}) {
      const ch = srv.addChannel({ kind, name, members: dmOf.map((m) => m.id) });
      const raw = Q.newChannelKey();
      const keyId = await Q.keyIdFor(raw);
      const key = await Q.importKey(raw);
      ch.keyId = keyId;
      for (const m of members) {
        srv.putEnvelope(ch.id, keyId, m.id, await Q.wrapKey(raw, m.publicKey, { channelId: ch.id, keyId, userId: m.id }));
        if (m instanceof Bot) m.raw.set(`${ch.id}:${keyId}`, raw);
      }
      const enc = (text, author, extra = {}) => Q.encryptMessage(key, keyId, { t: text, r: null, ...extra }, { channelId: ch.id, userId: author.id });
      // A stored message, straight into the server.
      const post = async (author, text, createdAt = Date.now(), extra = {}) =>
        srv.addMessage({ channelId: ch.id, userId: author.id, enc: await enc(text, author), createdAt, ...extra });
      return { id: ch.id, ch, keyId, enc, post };
    },
    async close() {
      for (const b of bots) b.close();
      for (const d of devices) await d.context.close().catch(() => {});
      if (browser) await browser.close().catch(() => {});
      if (webkit) await webkit.close();
      await pages.close();
      await server.close();
    },
  };
  return w;
}

// The rendered list of the open room, one entry per row.
export const rows = (page) => page.evaluate(() => [...document.querySelectorAll('#messages > .chunk > ol > li')].map((li) => {
  if (!li.classList.contains('msg')) return { kind: li.className, text: li.textContent };
  const content = li.querySelector('.msg-body > .content');
  return { kind: 'msg', id: li.dataset.id, cls: li.className, text: content ? content.textContent : '' };
}));

// Distance from the view to the bottom of the message list.
export const fromBottom = (page) => page.evaluate(() => {
  const s = document.getElementById('scroller');
  return s.scrollHeight - s.scrollTop - s.clientHeight;
});
