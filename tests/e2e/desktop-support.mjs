// The page as the desktop program runs it, in Chromium: a recording native
// bridge (shaped like the shell's injected scripts) is put in place before
// the page loads, and a test entry exposes the client's events and state.
// `window.__bridge.calls` lists every native call as [name, args].
import { startWorld } from './session-support.mjs';
import { bundleEntry } from '../support/page-bundle.mjs';

const ENTRY = `
import './page/main.js';
import { ctx } from './page/core/ctx.js';
window.__n = { ctx, S: ctx.S, events: [] };
for (const name of ['room:open']) ctx.events.on(name, (d) => window.__n.events.push([name, d]));
`;

// `build`: build settings of the page ({ autostartAtFirstRun, platform }).
export async function startDesktopWorld(build = {}) {
  const body = await bundleEntry(ENTRY, 'desktop-entry.js');
  return startWorld({ extra: { '/app.js': { body, type: 'text/javascript' } }, ...build });
}

// The fake bridge. `config` (JSON) sets what the native side answers:
// version, autostart { on, failEnable, failIsEnabled, failToggle, delay
// (ms before each answer), keep (changes succeed and change nothing) },
// notifyFails, attentionFails, openFails, updates: a list of answers of
// successive checks (null, or { version, install: 'fail' | 'ok' }), the
// last one repeating. A click on a notification: `window.__bridge.onAction`
// ({ id, action }). The window's focus is emulated through
// `window.__focus` { has, hidden }. `window.__bridge.unhandled` lists the
// reasons of the page's unhandled rejections; `settled()` resolves once
// every answer given so far has been given (and a failed one has failed).
function fakeBridge(config) {
  const calls = [];
  const answers = [];
  const unhandled = [];
  window.addEventListener('unhandledrejection', (e) => unhandled.push(e.reason));
  const c = config;
  const state = { on: !!(c.autostart && c.autostart.on), checks: 0 };
  const answer = (name, args, fail, value, delay = 0) => {
    calls.push([name, args === undefined ? null : JSON.parse(JSON.stringify(args))]);
    // (the promise handed to the page gets no handler of ours)
    const later = new Promise((ok) => setTimeout(ok, delay));
    answers.push(later);
    return later.then(() => (fail ? Promise.reject(new Error(`${name} failed`)) : value));
  };
  const a = c.autostart || {};
  const setOn = (on) => { if (!a.keep) state.on = on; };
  const updates = c.updates || [null];
  const settled = async () => {
    await Promise.all(answers);
    await new Promise((ok) => setTimeout(ok, 0));
  };
  window.__bridge = { calls, state, unhandled, settled };
  window.__focus = { has: true, hidden: false };
  Document.prototype.hasFocus = function hasFocus() { return window.__focus.has; };
  Object.defineProperty(Document.prototype, 'hidden', { configurable: true, get: () => window.__focus.hidden });
  window.ostrelNative = {
    invoke: (cmd, args) => answer(cmd, args, true),
    channel: () => ({ id: 1, close() {} }),
    app: { getVersion: () => answer('app.version', undefined, false, c.version || '0.1.0') },
    window: { requestUserAttention: (kind) => answer('window.request_user_attention', { kind }, c.attentionFails, null) },
    autostart: {
      enable: () => answer('autostart.enable', undefined, a.failEnable || a.failToggle, null, a.delay).then(() => setOn(true)),
      disable: () => answer('autostart.disable', undefined, a.failToggle, null, a.delay).then(() => setOn(false)),
      isEnabled: () => answer('autostart.is_enabled', undefined, a.failIsEnabled, undefined, a.delay).then(() => state.on),
    },
    notification: {
      sendNotification: (o) => answer('notification.show', o, c.notifyFails, 1),
      // The page's click listener, kept for the test to call.
      onAction: (handler) => { window.__bridge.onAction = handler; return answer('notification.on_action', undefined, false, {}); },
    },
    opener: { openUrl: (url) => answer('opener.open_url', { url }, c.openFails) },
    process: { relaunch: () => answer('process.restart', undefined, false) },
    updater: {
      check: () => {
        const u = updates[Math.min(state.checks++, updates.length - 1)];
        return answer('updater.check', undefined, false, u && {
          version: u.version,
          downloadAndInstall: () => answer('updater.download_and_install', { version: u.version }, u.install === 'fail'),
        });
      },
    },
  };
}

// A fresh device with the fake bridge; `before(page)` runs before the first
// navigation (a clock, more init scripts).
export async function desktopDevice(world, config = {}, before) {
  const d = await world.device();
  await d.page.addInitScript(fakeBridge, config);
  if (before) await before(d.page);
  await d.page.goto(world.pageUrl);
  await d.page.waitForFunction(() => window.__n);
  return d;
}

export const calls = (page, name) => page.evaluate((n) => window.__bridge.calls.filter((c) => !n || c[0] === n), name);
