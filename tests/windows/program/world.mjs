// The Windows program as a whole under Wine: the program built for a test
// chat server on a free port (tools/test-windows.sh builds it into
// build-windows-shell/), a desktop of its own (Xvfb and openbox) with a
// fresh prefix, the relaying WebView2 runtime running its page in Chromium
// (tests/windows/relay/), and members of the group in plain Chromium.
import { readFileSync } from 'node:fs';
import { join, isAbsolute } from 'node:path';
import { startWine, winPath, waitFor, mainWindow, mapped } from '../shell/wine.mjs';
import { userFolder, regValue } from '../support/wine.mjs';
import { checkRefs, checkReleasedAll } from '../support/refs.mjs';
import { startRelay } from '../relay/relay.mjs';
import { ROOT } from '../../support/shell.mjs';
import { startServer } from '../../server/index.mjs';
import { startPageServer } from '../../support/page-server.mjs';
import { launchDevice, watchProblems } from '../../support/chromium.mjs';

export { waitFor, mainWindow, mapped, winPath };

export function shellBuildDir() {
  const d = process.env.OSTREL_WINDOWS_SHELL_BUILD_DIR || 'build-windows-shell';
  return isAbsolute(d) ? d : join(ROOT, d);
}
export const PROGRAM = join(shellBuildDir(), 'ostrel.exe');
// The program with its test hooks: a local update server and key, and a
// log of its bridge calls.
export const HOOKED_PROGRAM = join(shellBuildDir(), 'tests', 'ostrel-client-testhooks.exe');
export const RUN_KEY = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run';
export const ORIGIN = 'https://ostrel.localhost';

// A desktop, a prefix, the chat server at the address built into the
// program, the relay and the members' page. Closed with `cleanups`, which
// fail when a program misused an object of the runtime.
// `show`: the page is also drawn in the program's window and takes the
// mouse and keys there, as with tools/run-windows.sh; `screen`: the
// desktop's size ({ width, height }).
export async function startWorld(cleanups, name, { show = false, screen } = {}) {
  const url = readFileSync(join(shellBuildDir(), 'server-url.txt'), 'utf8').trim();
  const wine = await startWine(cleanups, name, screen);
  const refs = [];
  cleanups.push(() => { for (const file of refs) checkRefs(file); });
  const server = await startServer({ test: true, host: '127.0.0.1', port: Number(new URL(url).port) });
  cleanups.push(() => server.close());
  const fixture = await server.control.seed();
  const relay = await startRelay({ show });
  cleanups.push(() => relay.close());
  // The members' page: the same client as the program's.
  const pages = await startPageServer({ server: url, app: readFileSync(join(shellBuildDir(), 'page', 'app.js')) });
  cleanups.push(() => pages.close());
  const runtime = {
    WEBVIEW2_BROWSER_EXECUTABLE_FOLDER: winPath(join(shellBuildDir(), 'tests', 'webview2-relay')),
    OSTREL_WEBVIEW2_RELAY: relay.address,
  };
  const world = {
    wine, server, control: server.control, fixture, relay, runtime,
    downloads: () => join(userFolder(wine.env), 'Downloads'),

    // Starts the program; its web view is the next environment's.
    // `releasedAll()` checks that the program, once ended, held no object
    // of the runtime.
    start({ exe = PROGRAM, args = [], env = {} } = {}) {
      const n = relay.environments.length;
      const file = join(wine.prefix, `webview2-refs-${refs.length}.log`);
      refs.push(file);
      const app = wine.start(exe, args, { env: { ...runtime, OSTREL_WEBVIEW2_REFS: winPath(file), ...env } });
      return {
        ...app, environment: n, view: (options) => relay.view(n, options), releasedAll: () => checkReleasedAll(file),
      };
    },

    // A member of the group signed in on the page in plain Chromium.
    async member(username) {
      const device = await launchDevice();
      cleanups.push(() => device.close());
      device.problems = watchProblems(device.page);
      await device.page.goto(pages.url);
      await signIn(device.page, username, fixture.members[username].password);
      return device;
    },
  };
  return world;
}

export async function visible(page, selector, timeout = 60000) {
  await page.waitForSelector(selector, { state: 'visible', timeout });
}

export async function signIn(page, username, password) {
  await visible(page, '#login-form');
  await page.fill('#login-form [name=username]', username);
  await page.fill('#login-form [name=password]', password);
  await page.click('#login-form button[type=submit]');
  await visible(page, '#app');
}

export async function register(page, invite, username, password) {
  await visible(page, '#login-form');
  await page.click('#have-invite');
  await page.fill('#register-form [name=invite]', invite);
  await page.fill('#register-form [name=username]', username);
  await page.fill('#register-form [name=password]', password);
  await page.click('#register-form button[type=submit]');
  await visible(page, '#app');
}

// Clicks an element of the page where the program's window `id` shows it
// (a world started with `show`): half way down, `dx` from its left edge
// (its middle without), with `button` (1 left, 2 middle) and with `hold`
// (a key, as xdotool names it) held down meanwhile.
export async function clickInWindow(wine, id, page, selector, { dx, button = 1, hold } = {}) {
  const element = page.locator(selector);
  await element.scrollIntoViewIfNeeded();
  const box = await element.boundingBox();
  const [x, y] = [box.x + (dx ?? box.width / 2), box.y + box.height / 2].map((n) => String(Math.round(n)));
  await wine.x('xdotool', ['windowactivate', '--sync', id]).catch(() => {});
  if (hold) await wine.x('xdotool', ['keydown', hold]);
  await wine.x('xdotool', ['mousemove', '--window', id, x, y, 'click', String(button)]);
  if (hold) await wine.x('xdotool', ['keyup', hold]);
}

// Opens a room of the sidebar by its name.
export async function openRoom(page, name) {
  await page.click(`#channels li:has-text("${name}")`);
  await page.waitForFunction((n) => document.getElementById('channel-name')?.textContent.includes(n), name);
}

// Sends a message from the composer, as typed.
export async function say(page, text) {
  await page.fill('#input', text);
  await page.press('#input', 'Enter');
}

// Waits for a message row holding `text`.
export async function seen(page, text, timeout = 30000) {
  await page.waitForFunction((t) => [...document.querySelectorAll('#messages .msg')].some((m) => m.textContent.includes(t)),
    text, { timeout });
}

// What the program's prefix holds as its start-with-Windows value.
export const runValue = (world) => regValue(world.wine.env, RUN_KEY, 'Ostrel');
