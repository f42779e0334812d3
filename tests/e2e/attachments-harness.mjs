// Harness of the attachment tests in Chromium: the whole client page plus a
// test entry that counts the page's local addresses (wrapped
// createObjectURL/revokeObjectURL), draws attachment containers the way a
// message row does (asking the attachments feature through
// "attachment:show") into a list of its own inside the message area, and
// exposes the client state as window.__t. Members get an identity made in the page.
import { startServer } from '../server/index.mjs';
import { startPageServer } from '../support/page-server.mjs';
import { launchBrowser, watchProblems } from '../support/chromium.mjs';
import { bundleEntry, PAGE_IDENTITY, adoptPageIdentity } from '../support/page-bundle.mjs';
import * as Q from '../../dist/crypto.js';

const ENTRY = `
const made = new Set();
const realCreate = URL.createObjectURL.bind(URL);
const realRevoke = URL.revokeObjectURL.bind(URL);
URL.createObjectURL = (obj) => { const u = realCreate(obj); made.add(u); return u; };
URL.revokeObjectURL = (u) => { made.delete(u); realRevoke(u); };

await import('./page/main.js');
const { ctx } = await import('./page/core/ctx.js');
const { S, getBox } = await import('./page/core/state.js');
const { keepIdentity } = await import('./page/crypto/vault.js');
const { keepSession } = await import('./page/core/api.js');
const { cache } = await import('./page/features/attachments/download.js');
const { startUpload } = await import('./page/features/attachments/upload.js');

// Rows of their own in the message area: each one a container holding a
// picture, drawn after a spacer of the given height.
function rows() {
  let list = document.getElementById('t-rows');
  if (!list) {
    list = document.createElement('ul');
    list.id = 't-rows';
    document.getElementById('scroller').append(list);
  }
  return list;
}
function show(attachments, { gap = 0 } = {}) {
  const list = rows();
  const items = [];
  for (const a of attachments) {
    const li = document.createElement('li');
    li.className = 'msg';
    if (gap) { const s = document.createElement('div'); s.style.height = gap + 'px'; li.append(s); }
    const box = document.createElement('div');
    box.className = 'attachment';
    box.dataset.id = a.id;
    const img = document.createElement('img');
    img.alt = a.name || '';
    img.width = 40; img.height = 40;
    box.append(img);
    li.append(box);
    items.push(li);
    ctx.events.emit('attachment:show', { container: box, attachment: a, set: (url) => { img.src = url; img.dataset.zoom = url; } });
  }
  list.replaceChildren(...items);
  ctx.events.emit('messages:rendered', { full: true });
}
const state = () => [...rows().querySelectorAll('.attachment')].map((b) => {
  const img = b.querySelector('img');
  return { id: b.dataset.id, broken: b.classList.contains('broken'), src: img.getAttribute('src') || '', w: img.naturalWidth };
});

${PAGE_IDENTITY}
window.__t = { S, ctx, cache, live: () => made.size, show, state, startUpload, newPair, adopt, getBox };
`;

let bundle = null;
async function appBundle() {
  if (!bundle) bundle = await bundleEntry(ENTRY, 'attachments-entry.js', { target: 'es2022' });
  return bundle;
}

// A picture: a 3 × 2 PNG.
export const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAMAAAACCAIAAAASFvFNAAAAEElEQVR4nGP4z8AAQQxwFgBB0gX7h/C5SAAAAABJRU5ErkJggg==', 'base64');

export async function setup() {
  const server = await startServer({ test: true });
  const pages = await startPageServer({
    server: server.url,
    app: await appBundle(),
  });
  const browser = await launchBrowser();
  const devices = [];
  const world = {
    server, srv: server.srv, control: server.control, pages, browser,
    // A member in the browser, signed in and connected.
    async device(username, { contextOptions = {} } = {}) {
      const context = await browser.newContext({ acceptDownloads: true, ...contextOptions });
      const page = await context.newPage();
      const problems = watchProblems(page);
      await page.goto(`${pages.url}/`);
      const { id, publicKey, token } = await adoptPageIdentity(page, server.srv, username);
      problems.length = 0;
      await page.reload();
      await page.waitForFunction(() => window.__t && window.__t.S.connected);
      const d = { id, username, publicKey, token, page, context, problems };
      devices.push(d);
      return d;
    },
    // Stores a file encrypted as the client would, uploaded by `owner`;
    // yields its AttachmentInfo.
    async stored(owner, bytes, { name = 'f.png', mime = 'image/png' } = {}) {
      const sealed = await Q.encryptFile(bytes);
      const id = `t${Math.random().toString(36).slice(2)}`;
      server.srv.state.uploads.set(id, { owner, bytes: Buffer.from(sealed.data), createdAt: Date.now() });
      return { id, name, mime, size: bytes.length, width: null, height: null, key: sealed.k, iv: sealed.iv };
    },
    downloads: (id) => server.control.requests(`/uploads/${id}`).length,
    async close() {
      for (const d of devices) await d.context.close().catch(() => {});
      await browser.close().catch(() => {});
      await pages.close();
      await server.close();
    },
  };
  return world;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
