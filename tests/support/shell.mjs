// Harness for end-to-end tests of the native program: a desktop of its own
// for each test file (Xvfb, a session bus, openbox), fresh per-user folders,
// starting the executable, and reading its window and tray from outside
// with xdotool, xwininfo, xprop, xwd and gdbus.
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, rmSync, mkdirSync, chmodSync, readFileSync, writeFileSync, readdirSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, isAbsolute } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const exec = promisify(execFile);
export const ROOT = join(dirname(fileURLToPath(import.meta.url)), '../..');

export function buildDir() {
  const d = process.env.OSTREL_BUILD_DIR || 'build';
  return isAbsolute(d) ? d : join(ROOT, d);
}

// The program, or another executable of the build (e.g. a test variant).
export function shellPath(name = 'ostrel') {
  return join(buildDir(), 'shell', name);
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `fn` until it returns a truthy value; throws after `timeout` ms,
// naming `what` (a text, or a function giving it then).
export async function waitFor(fn, { timeout = 15000, interval = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) {
      throw new Error(`timed out waiting for ${typeof what === 'function' ? what() : what}${last ? `: ${last.message}` : ''}`);
    }
    await sleep(interval);
  }
}

// Polls `probe` every `every` ms until it has given a truthy value at every
// look for `ms` milliseconds, in at least ms / every + 1 looks in a row
// (a state that lasts, not its first sign: a short stall of the machine
// gives a quiet sound level for a look or two, not for a second); gives
// the last value. Throws after `timeout` ms, naming `what` (a text, or a
// function giving it then). It closes over nothing, so a page script can
// take it by its source (`${lasting}`).
export async function lasting(probe, { ms = 1000, every = 100, timeout = 20000, what = 'a state that lasts' } = {}) {
  const end = Date.now() + timeout;
  let looks = 0;
  let since = 0;
  for (;;) {
    const v = await probe();
    if (!v) looks = 0;
    else if ((looks += 1) === 1) since = Date.now();
    else if (looks > ms / every && Date.now() - since >= ms) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${typeof what === 'function' ? what() : what}`);
    await new Promise((r) => setTimeout(r, every));
  }
}

function readLine(stream) {
  return new Promise((resolve, reject) => {
    let buf = '';
    const onData = (d) => {
      buf += d;
      const i = buf.indexOf('\n');
      if (i >= 0) {
        stream.off('data', onData);
        resolve(buf.slice(0, i).trim());
      }
    };
    stream.on('data', onData);
    stream.on('error', reject);
    stream.on('end', () => reject(new Error('stream ended')));
  });
}

// Process groups of every desktop still open, ended if the test process
// leaves without closing them.
const openGroups = new Set();
process.on('exit', () => {
  for (const pid of openGroups) {
    try { process.kill(-pid, 'SIGKILL'); } catch { /* gone */ }
  }
});
// A test process ended by a signal (a suite's time limit) still ends them.
for (const [signal, number] of [['SIGTERM', 15], ['SIGINT', 2], ['SIGHUP', 1]]) {
  process.once(signal, () => process.exit(128 + number));
}

// Starts a private desktop, with openbox unless told otherwise. Returns
// { display, env, x(cmd, args), startWindowManager(), close }.
// A desktop whose window manager does not come up is started afresh once.
export async function startDesktop(options = {}) {
  try {
    return await startDesktopOnce(options);
  } catch (e) {
    return startDesktopOnce(options);
  }
}

async function startDesktopOnce({ windowManager = true, width = 1920, height = 1080 } = {}) {
  // Each helper runs in a process group of its own, so that closing the
  // desktop also ends what they started (services the bus activated).
  const children = [];
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'], detached: true,
  });
  children.push(xvfb);
  openGroups.add(xvfb.pid);
  const display = `:${await readLine(xvfb.stdio[3])}`;
  xvfb.stdio[3].destroy();
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'], detached: true,
  });
  children.push(bus);
  openGroups.add(bus.pid);
  const address = await readLine(bus.stdout);
  bus.stdout.destroy();
  const env = { ...process.env, DISPLAY: display, DBUS_SESSION_BUS_ADDRESS: address, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1' };
  delete env.WAYLAND_DISPLAY;
  let wmCache = null;
  const desktop = {
    display,
    env,
    width,
    height,
    // Runs a command on this desktop; resolves with its standard output.
    async x(cmd, args = [], options = {}) {
      const { stdout } = await exec(cmd, args, { env, timeout: 10000, maxBuffer: 64 << 20, ...options });
      return stdout;
    },
    async close() {
      for (const c of [...children].reverse()) {
        const exited = new Promise((r) => {
          if (c.exitCode !== null || c.signalCode !== null) r();
          else { c.once('exit', r); setTimeout(r, 2000); }
        });
        try { process.kill(-c.pid, 'SIGTERM'); } catch { /* already gone */ }
        await exited;
        try { process.kill(-c.pid, 'SIGKILL'); } catch { /* all gone */ }
        openGroups.delete(c.pid);
      }
      if (wmCache) rmSync(wmCache, { recursive: true, force: true });
    },
    // Starts openbox, which ends with the desktop, and waits until it has
    // taken in the windows already there and handles new ones. (It claims
    // the screen before: a window shown meanwhile may stay unmapped, or be
    // framed without being fitted to the screen.)
    async startWindowManager() {
      // openbox writes its log under the cache folder: one of its own, not
      // the user's.
      wmCache = mkdtempSync(join(tmpdir(), 'ostrel-openbox-'));
      const ready = join(wmCache, 'ready');
      const wm = spawn('openbox', ['--sm-disable', '--startup', `touch ${ready}`], {
        env: { ...env, XDG_CACHE_HOME: wmCache }, stdio: ['ignore', 'ignore', 'pipe'], detached: true,
      });
      let wmErrors = '';
      wm.stderr.on('data', (d) => (wmErrors += d));
      children.push(wm);
      openGroups.add(wm.pid);
      await waitFor(() => existsSync(ready), { what: 'openbox' }).catch((e) => {
        throw new Error(`${e.message} on ${display} (openbox: ${wm.exitCode ?? 'running'}) ${wmErrors}`);
      });
    },
  };
  if (windowManager) {
    await desktop.startWindowManager().catch(async (e) => {
      await desktop.close();
      throw e;
    });
  }
  return desktop;
}

// Fresh per-user folders (runtime, data, cache, config, home) for one user
// of the program; pass the same home to several starts to share them.
export function makeHome() {
  const dir = mkdtempSync(join(tmpdir(), 'ostrel-home-'));
  const sub = (n) => {
    const p = join(dir, n);
    mkdirSync(p, { recursive: true });
    return p;
  };
  const runtime = sub('run');
  chmodSync(runtime, 0o700);
  return {
    dir,
    env: {
      HOME: dir,
      XDG_RUNTIME_DIR: runtime,
      XDG_DATA_HOME: sub('data'),
      XDG_CACHE_HOME: sub('cache'),
      XDG_CONFIG_HOME: sub('config'),
    },
    remove() {
      // The web view's helper processes outlive a killed program for a
      // moment and may still be writing caches: retry instead of failing.
      rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    },
  };
}

// The default browser of `home` (for http, https and mailto addresses): a
// script that records each address it is given, one a line, and the
// language it was started in. Returns { opened(), languages() }.
export function fakeBrowser(home) {
  const opened = join(home.dir, 'opened.txt');
  const languages = join(home.dir, 'languages.txt');
  const browser = join(home.dir, 'fake-browser');
  writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "\${LANGUAGE-unset}" >> '${languages}'\nfor a in "$@"; do printf '%s\\n' "$a" >> '${opened}'; done\n`);
  chmodSync(browser, 0o755);
  const apps = join(home.env.XDG_DATA_HOME, 'applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(join(apps, 'fake-browser.desktop'), `[Desktop Entry]\nType=Application\nName=Fake browser\nExec=${browser} %u\n` +
    'MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n');
  writeFileSync(join(home.env.XDG_CONFIG_HOME, 'mimeapps.list'), '[Default Applications]\n' +
    'x-scheme-handler/http=fake-browser.desktop\nx-scheme-handler/https=fake-browser.desktop\n' +
    'x-scheme-handler/mailto=fake-browser.desktop\nx-scheme-handler/file=fake-browser.desktop\n');
  const lines = (f) => (existsSync(f) ? readFileSync(f, 'utf8').split('\n').filter(Boolean) : []);
  return { opened: () => lines(opened), languages: () => lines(languages) };
}

// Starts the program in a process group of its own (the web view's helper
// processes join it). Returns { child, pid, output(), exited, alive(),
// kill(sig) }; `exited` resolves with { code, signal, ms } (ms since the
// start). kill() signals the program alone, as a desktop session would, so
// that its helpers finish their writes and leave on their own; a program
// still there after `grace` ms, and helpers still there after `drain` ms,
// are killed with the whole group. With `input`, the program's standard
// input is a pipe (child.stdin).
export function launch(desktop, { args = [], home, env = {}, exe = shellPath(), cwd, input = false } = {}) {
  const started = Date.now();
  const child = spawn(exe, args, {
    env: { ...(desktop ? desktop.env : process.env), ...(home ? home.env : {}), ...env },
    stdio: [input ? 'pipe' : 'ignore', 'pipe', 'pipe'],
    cwd: cwd || (home ? home.dir : undefined),
    detached: true,
  });
  if (child.pid) openGroups.add(child.pid);
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  child.stderr.on('data', (d) => (out += d));
  const exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => resolve({ code, signal, ms: Date.now() - started }));
    child.on('error', (e) => { out += String(e); resolve({ code: null, signal: null, ms: Date.now() - started }); });
  });
  const alive = () => child.exitCode === null && child.signalCode === null;
  const groupAlive = () => {
    try { process.kill(-child.pid, 0); return true; } catch { return false; }
  };
  const killGroup = () => {
    try { process.kill(-child.pid, 'SIGKILL'); } catch { /* group gone */ }
  };
  return {
    child,
    pid: child.pid,
    exited,
    output: () => out,
    alive,
    async kill(signal = 'SIGTERM', { grace = 10000, drain = 5000 } = {}) {
      if (!child.pid) return exited;
      if (alive()) child.kill(signal);
      let timer;
      const late = new Promise((r) => { timer = setTimeout(r, grace, 'late'); });
      if ((await Promise.race([exited, late])) === 'late') killGroup();
      clearTimeout(timer);
      const end = await exited;
      const until = Date.now() + drain;
      while (groupAlive() && Date.now() < until) await sleep(50);
      killGroup();
      openGroups.delete(child.pid);
      return end;
    },
  };
}

// Starts the test build `exe` in a fresh home (or `home`, made ready by the
// test, which removes it) with a page script that runs `body`, with T
// (window.ostrelNative), report(name, value) (a "test.report" bridge call)
// and the given `helpers` in scope; the program records every bridge call
// in a log. Both are cleaned up with `cleanups`. Returns { app, home, log,
// entries(), report(name) }, entries being the log's lines and report the
// value of the first report of that name, once made.
export function launchScenario(desktop, cleanups, body, { exe, args = [], env = {}, helpers = '', home = null } = {}) {
  if (!home) {
    home = makeHome();
    cleanups.push(() => home.remove());
  }
  const script = join(home.dir, 'scenario.js');
  const log = join(home.dir, 'calls.log');
  writeFileSync(script, `(async () => {
    const T = window.ostrelNative;
    const report = (name, value) => T.invoke('test.report', { name, value }).catch(() => {});
    ${helpers}
    try { ${body} } catch (e) { report('exception', String(e && e.stack || e)); }
  })();`);
  const app = launch(desktop, {
    exe, args, home, env: { OSTREL_TEST_PAGE_SCRIPT: script, OSTREL_TEST_CALL_LOG: log, ...env },
  });
  cleanups.push(() => app.kill('SIGKILL'));
  const entries = () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []);
  const report = (name) => waitFor(() => entries().find((e) => e.cmd === 'test.report' && e.args.name === name), {
    what: () => `report ${name}; log: ${JSON.stringify(entries())}; output: ${app.output()}`, timeout: 30_000,
  }).then((e) => e.args.value);
  return { app, home, log, entries, report };
}

// A page script for the client page inside the program, on the test chat
// server at `url`: `body` runs with report(q) (a /t/report query in the
// server's request log, `tag` added to each), sleep(ms), until(fn) (polls
// until fn gives a truthy value) and signIn(username, password) in scope;
// an error thrown is reported as { error }.
export function clientPageScript(url, body, { tag = {} } = {}) {
  return `(async () => {
  const SERVER = ${JSON.stringify(url)};
  const TAG = ${JSON.stringify(tag)};
  const report = (q) => fetch(SERVER + '/t/report?' + new URLSearchParams({ ...TAG, ...q }), { credentials: 'omit' }).catch(() => {});
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (fn) => { for (;;) { const v = await fn(); if (v) return v; await sleep(50); } };
  const signIn = async (username, password) => {
    const form = await until(() => { const f = document.getElementById('login-form'); return f && !f.closest('[hidden]') && f; });
    form.querySelector('[name=username]').value = username;
    form.querySelector('[name=password]').value = password;
    form.requestSubmit();
  };
  try {
${body}
  } catch (e) {
    report({ error: String(e && e.message) + ' ' + String(e && e.stack) });
  }
})();`;
}

// Runs every clean-up step, newest first, even when one throws or hangs;
// reports the first failure once all have run.
export async function runCleanups(steps, { limit = 30000 } = {}) {
  let first;
  for (const step of [...steps].reverse()) {
    let timer;
    try {
      await Promise.race([
        Promise.resolve().then(step),
        new Promise((_, reject) => { timer = setTimeout(() => reject(new Error('clean-up step timed out')), limit); }),
      ]);
    } catch (e) {
      first ??= e;
    } finally {
      clearTimeout(timer);
    }
  }
  steps.length = 0;
  if (first) throw first;
}

// The address of the test chat server that the program under test was
// built to talk to.
export function builtServerUrl() {
  return readFileSync(join(buildDir(), 'server-url.txt'), 'utf8').trim();
}

// The test chat server, listening at the address built into the program.
export async function startBuiltServer() {
  const url = builtServerUrl();
  const u = new URL(url);
  const { startServer } = await import('../server/index.mjs');
  return startServer({ test: true, host: u.hostname, port: Number(u.port || 80) }).catch((e) => {
    throw new Error(`the test chat server needs ${url}, the address built into the program: ${e.message}`);
  });
}

// A test file's desktop, and with `server` the test chat server at the
// address built into the program. Their closing goes first on `cleanups`,
// which run newest first (runCleanups): what the tests push later (programs,
// homes) ends before them, and the desktop closes last.
export async function startTestDesktop(cleanups, { server = false } = {}) {
  const desktop = await startDesktop();
  cleanups.push(() => desktop.close());
  if (!server) return { desktop };
  const chat = await startBuiltServer();
  cleanups.push(() => chat.close());
  return { desktop, server: chat };
}

// A notification daemon on the desktop whose notifications stay until
// closed, so that none expires during a test; it ends with `cleanups`.
export async function startNotificationDaemon(desktop, cleanups) {
  const dir = mkdtempSync(join(tmpdir(), 'ostrel-dunst-'));
  cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
  const dunstrc = join(dir, 'dunstrc');
  writeFileSync(dunstrc, '[global]\nnotification_limit = 0\n[urgency_low]\ntimeout = 0\n[urgency_normal]\ntimeout = 0\n');
  const dunst = spawn('dunst', ['-config', dunstrc], { env: desktop.env, stdio: 'ignore' });
  cleanups.push(() => dunst.kill());
  await waitFor(async () => (await desktop.x('dunstctl', ['is-paused'])).trim() === 'false', { what: 'dunst' });
}

// A helper program of the build (tests/shell/*.cpp: the stand-in services,
// the clipboard's owner) on the desktop, once it says "ready"; it ends with
// `cleanups` or stop(). Returns { calls(name), send(line), stop() }: the
// JSON lines it printed whose "call" is `name`, and a line for its
// standard input.
export async function startHelper(desktop, cleanups, name, args = []) {
  const child = spawn(shellPath(name), args, { env: desktop.env, stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  const stop = () => new Promise((r) => {
    if (child.exitCode !== null || child.signalCode !== null) r();
    else { child.once('exit', r); child.kill(); }
  });
  cleanups.push(stop);
  await waitFor(() => out.startsWith('ready\n'), { what: name });
  const lines = () => out.split('\n').slice(1).filter(Boolean).map((l) => JSON.parse(l));
  return { calls: (call) => lines().filter((l) => l.call === call), send: (line) => child.stdin.write(line + '\n'), stop };
}

// The top-level window of `pid` with the role `label` ("main"); waits for it.
export async function findWindow(desktop, pid, { label = 'main', title = '^Ostrel$', timeout = 20000 } = {}) {
  return waitFor(async () => {
    const ids = (await desktop.x('xdotool', ['search', '--name', title]).catch(() => ''))
      .split('\n').filter(Boolean);
    for (const id of ids) {
      const props = await desktop.x('xprop', ['-id', id, '_NET_WM_PID', 'WM_WINDOW_ROLE']).catch(() => '');
      if (props.includes(`_NET_WM_PID(CARDINAL) = ${pid}\n`) && props.includes(`"${label}"`)) return id;
    }
    return null;
  }, { timeout, what: `window ${label} of ${pid}` });
}

// { mapped, x, y, width, height, title } of a window.
export async function windowInfo(desktop, id) {
  const info = await desktop.x('xwininfo', ['-id', id]);
  const num = (k) => Number(new RegExp(`${k}:\\s+(-?\\d+)`).exec(info)?.[1]);
  const name = await desktop.x('xprop', ['-id', id, '_NET_WM_NAME', 'WM_NAME']);
  const title = /_NET_WM_NAME\(UTF8_STRING\) = "(.*)"/.exec(name)?.[1] ?? /WM_NAME\(\w+\) = "(.*)"/.exec(name)?.[1];
  return {
    mapped: /Map State: IsViewable/.test(info),
    x: num('Absolute upper-left X'),
    y: num('Absolute upper-left Y'),
    width: num('Width'),
    height: num('Height'),
    title,
  };
}

// Asks the window manager to close a window, as its close button or
// Alt+F4 does (openbox sends the window a close request); retried until the
// window is unmapped, since a key pressed before the focus lands is lost.
export async function closeWindow(desktop, id, { timeout = 15000 } = {}) {
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    await desktop.x('xdotool', ['windowactivate', '--sync', id]).catch(() => {});
    await desktop.x('xdotool', ['key', '--clearmodifiers', 'alt+F4']).catch(() => {});
    const hidden = await waitFor(async () => !(await windowInfo(desktop, id)).mapped, { timeout: 1500 }).catch(() => false);
    if (hidden) return;
  }
  throw new Error(`window ${id} did not close`);
}

// The window that has the input focus, as a decimal id.
export async function focusedWindow(desktop) {
  return (await desktop.x('xdotool', ['getwindowfocus'])).trim();
}

// Colour [r, g, b] of the pixel at (x, y) of a mapped window (via xwd).
export async function pixel(desktop, id, x, y) {
  const { stdout } = await exec('xwd', ['-silent', '-id', id], { env: desktop.env, encoding: 'buffer', maxBuffer: 64 << 20 });
  const u32 = (o) => stdout.readUInt32BE(o);
  const headerSize = u32(0), width = u32(16), byteOrder = u32(28), bpp = u32(44), stride = u32(48);
  const red = u32(56), green = u32(60), blue = u32(64), ncolors = u32(76);
  if (bpp !== 32 || x >= width) throw new Error(`unexpected xwd image (${bpp} bpp, ${width} wide)`);
  const at = headerSize + ncolors * 12 + y * stride + x * 4;
  const p = byteOrder === 0 ? stdout.readUInt32LE(at) : stdout.readUInt32BE(at);
  const channel = (mask) => {
    let v = p & mask, m = mask;
    while (m && !(m & 1)) { v >>>= 1; m >>>= 1; }
    return v;
  };
  return [channel(red), channel(green), channel(blue)];
}

// The tray item's bus name of the program `pid`.
export const trayName = (pid) => `org.kde.StatusNotifierItem-${pid}-1`;

export async function gdbusCall(desktop, dest, path, method, ...args) {
  return desktop.x('gdbus', ['call', '--session', '--dest', dest, '--object-path', path, '--method', method, '--', ...args]);
}

// Waits for the tray item of `pid`; resolves with its tooltip property text.
export async function waitForTray(desktop, pid, timeout = 20000) {
  return waitFor(() => gdbusCall(desktop, trayName(pid), '/StatusNotifierItem', 'org.freedesktop.DBus.Properties.Get',
    'org.kde.StatusNotifierItem', 'ToolTip'), { timeout, what: 'tray item' });
}

export async function trayProperty(desktop, pid, name) {
  return gdbusCall(desktop, trayName(pid), '/StatusNotifierItem', 'org.freedesktop.DBus.Properties.Get',
    'org.kde.StatusNotifierItem', name);
}

// A left click on the tray icon, as a host reports it.
export async function trayActivate(desktop, pid) {
  return gdbusCall(desktop, trayName(pid), '/StatusNotifierItem', 'org.kde.StatusNotifierItem.Activate', '0', '0');
}

// The tray menu's items as [{ id, label }] (ids are the menu's own numbers).
export async function trayMenu(desktop, pid) {
  const layout = await gdbusCall(desktop, trayName(pid), '/MenuBar', 'com.canonical.dbusmenu.GetLayout', '0', '-1', '@as []');
  const items = [];
  const re = /\((\d+), \{([^{}]*)\}, @?a?v? ?\[\]\)/g;
  for (let m; (m = re.exec(layout));) {
    const label = /'label': <'([^']*)'>/.exec(m[2])?.[1];
    if (label !== undefined) items.push({ id: Number(m[1]), label });
  }
  return items;
}

// Clicks the tray menu item with this label, as a host does.
export async function trayMenuClick(desktop, pid, label) {
  const item = (await trayMenu(desktop, pid)).find((i) => i.label === label);
  if (!item) throw new Error(`no tray menu item ${label}`);
  return gdbusCall(desktop, trayName(pid), '/MenuBar', 'com.canonical.dbusmenu.Event', String(item.id), 'clicked', '<0>', '0');
}

// The pid `root` and every process it started, directly or not, read from
// /proc.
export function processTree(root) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      // The command name may hold blanks and parentheses: read after the last ')'.
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch { /* gone */ }
  }
  const tree = [root];
  for (let i = 0; i < tree.length; i++) {
    for (const [pid, ppid] of parents) if (ppid === tree[i]) tree.push(pid);
  }
  return tree;
}

// The pids of the web processes (WebKitWebProcess) that the program `pid`
// started, directly or through a sandbox helper.
export async function webProcesses(pid) {
  const found = [];
  for (const p of processTree(pid).slice(1)) {
    try {
      const cmd = readFileSync(`/proc/${p}/cmdline`, 'utf8');
      if (cmd.split('\0')[0].endsWith('WebKitWebProcess')) found.push(p);
    } catch { /* gone */ }
  }
  return found;
}
