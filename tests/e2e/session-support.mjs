// Shared set-up of the session tests: a test chat server, the page served
// with the real policy, and member devices in Chromium.
import { startServer } from '../server/index.mjs';
import { startPageServer } from '../support/page-server.mjs';
import { launchDevice, watchProblems } from '../support/chromium.mjs';

// `extra`: files served beside or in place of dist's (a test entry);
// `autostartAtFirstRun`: the build switch the page's config.js carries;
// `platform`: the desktop the config module names.
export async function startWorld({ extra, autostartAtFirstRun, platform } = {}) {
  const server = await startServer({ test: true });
  const page = await startPageServer({ server: server.url, extra, autostartAtFirstRun, platform });
  const devices = [];
  return {
    server, control: server.control, pageUrl: page.url,
    async device(options) {
      const d = await launchDevice(options);
      d.problems = watchProblems(d.page);
      d.sent = [];
      // Everything the page sends: request bodies and socket frames.
      d.page.on('request', (r) => d.sent.push(`${r.url()} ${r.postData() || ''}`));
      d.page.on('websocket', (ws) => ws.on('framesent', (f) => d.sent.push(String(f.payload))));
      devices.push(d);
      return d;
    },
    async close() {
      for (const d of devices) await d.close();
      await page.close();
      await server.close();
    },
  };
}

export const visible = (page, id) => page.evaluate((i) => {
  const el = document.getElementById(i);
  return !!el && !el.hidden && !el.closest('[hidden]');
}, id);

export const lede = (page) => page.locator('#auth-lede').textContent();

export async function waitVisible(page, id, timeout = 15000) {
  await page.waitForFunction((i) => {
    const el = document.getElementById(i);
    return !!el && !el.hidden && !el.closest('[hidden]');
  }, id, { timeout });
}

// Logs in through the login form; unless `connected` is false, waits for the
// client to be connected: a new `active` report from this member (one
// follows every `ready`).
export async function login(world, d, username, password, { connected = true } = {}) {
  const { page } = d;
  const before = reports(world, username);
  await waitVisible(page, 'login-form');
  await page.fill('#login-form [name=username]', username);
  await page.fill('#login-form [name=password]', password);
  await page.click('#login-form button[type=submit]');
  if (!connected) return;
  await waitVisible(page, 'app');
  await waitActive(world, username, before);
}

// Counts the `active` reports of a member, and waits for more than `count`.
export const reports = (world, who) => (world.control.user(who) ? world.control.framesIn('active', who).length : 0);
export async function waitActive(world, who, count = 0) {
  await world.control.waitFor(() => reports(world, who) > count, { what: `active from ${who}` });
}

// Names of the records in the device key vault.
export const vaultKeys = (page) => page.evaluate(() => new Promise((resolve, reject) => {
  const req = indexedDB.open('ostrel-keys', 1);
  req.onupgradeneeded = () => req.result.createObjectStore('k');
  req.onsuccess = () => {
    const tx = req.result.transaction('k', 'readonly');
    const all = tx.objectStore('k').getAllKeys();
    all.onsuccess = () => { resolve(all.result.map(String).sort()); req.result.close(); };
    all.onerror = () => reject(all.error);
  };
  req.onerror = () => reject(req.error);
}));

export const vaultPut = (page, key, value) => page.evaluate(([k, v]) => new Promise((resolve, reject) => {
  const req = indexedDB.open('ostrel-keys', 1);
  req.onupgradeneeded = () => req.result.createObjectStore('k');
  req.onsuccess = () => {
    const tx = req.result.transaction('k', 'readwrite');
    if (v === null) tx.objectStore('k').delete(k); else tx.objectStore('k').put(v, k);
    tx.oncomplete = () => { req.result.close(); resolve(); };
    tx.onerror = () => reject(tx.error);
  };
  req.onerror = () => reject(req.error);
}), [key, value]);

export const storedToken = (page) => page.evaluate(() => localStorage.getItem('ostrel-session'));
