// Harness for the Windows program's end-to-end tests under Wine: a desktop
// of its own (Xvfb + openbox, from tests/support/shell.mjs) and a fresh Wine
// prefix inside the Windows build folder for each test file, programs
// started with wine64, and Wine's own tray window driven with xdotool.
import { spawn, execFile } from 'node:child_process';
import { rmSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join, isAbsolute } from 'node:path';
import { promisify } from 'node:util';
import { ROOT, startDesktop, waitFor, windowInfo } from '../../support/shell.mjs';
import { emptyPrefix, wineEnv } from '../support/wine.mjs';

export { waitFor, windowInfo, sleep, closeWindow, runCleanups } from '../../support/shell.mjs';

const exec = promisify(execFile);

export function windowsBuildDir() {
  const d = process.env.OSTREL_WINDOWS_BUILD_DIR || 'build-windows';
  return isAbsolute(d) ? d : join(ROOT, d);
}
export const testExe = (name) => join(windowsBuildDir(), 'tests', name);
const WINE64 = process.env.OSTREL_WINE64 || '/usr/lib/wine/wine64';
const WINESERVER = existsSync('/usr/lib/wine/wineserver') ? '/usr/lib/wine/wineserver' : 'wineserver';

// A path of this machine as the Windows program sees it (drive Z:).
export const winPath = (p) => `Z:${p.replaceAll('/', '\\')}`;

let counter = 0;

// A desktop (of `screen`'s size, { width, height }) and a fresh prefix.
// Returns { desktop, env, prefix, start, wine, reg, close }.
export async function startWine(cleanups, name, screen = {}) {
  const desktop = await startDesktop(screen);
  cleanups.push(() => desktop.close());
  const prefix = join(windowsBuildDir(), 'wine', `${name}-${process.pid}-${counter++}`);
  emptyPrefix(prefix);
  const env = wineEnv(prefix, desktop.env);
  const procs = [];
  const wine = {
    desktop,
    env,
    prefix,
    // Runs a program to its end: { code, stdout, stderr }.
    async run(exe, args = [], options = {}) {
      return new Promise((resolve) => {
        execFile(WINE64, [exe, ...args], { env: { ...env, ...(options.env ?? {}) }, timeout: options.timeout ?? 60000,
          maxBuffer: 16 << 20, cwd: options.cwd },
        (error, stdout, stderr) => resolve({ code: error ? (error.code ?? error.signal) : 0, stdout, stderr }));
      });
    },
    // Starts a program: { pid, exited (a promise of its status), stderr(),
    // alive(), kill() }.
    start(exe, args = [], options = {}) {
      const p = spawn(WINE64, [exe, ...args], { env: { ...env, ...(options.env ?? {}) }, cwd: options.cwd,
        stdio: ['ignore', 'ignore', 'pipe'] });
      let stderr = '';
      p.stderr.on('data', (d) => (stderr += d));
      let status = null;
      const exited = new Promise((resolve) => p.on('exit', (code, signal) => resolve((status = code ?? signal))));
      procs.push(p);
      return { pid: p.pid, exited, stderr: () => stderr, alive: () => status === null, kill: () => p.kill('SIGKILL') };
    },
    // `reg` of the prefix; its output, or '' when it fails.
    async reg(args) {
      const r = await wine.run('reg', args);
      return r.code === 0 ? r.stdout : '';
    },
    async x(cmd, args) { return desktop.x(cmd, args); },
    // Ends every program of the prefix.
    async stopPrograms() {
      for (const p of procs) if (p.exitCode === null && p.signalCode === null) p.kill('SIGKILL');
      await exec(WINESERVER, ['-k'], { env }).catch(() => {});
      await exec(WINESERVER, ['-w'], { env, timeout: 20000 }).catch(() => {});
    },
  };
  cleanups.push(async () => {
    await wine.stopPrograms();
    rmSync(prefix, { recursive: true, force: true });
  });
  // A fresh prefix takes a few seconds. On a busy machine Wine's first
  // start in it has been seen to fail once; it is made afresh then.
  for (let attempt = 1; ; attempt++) {
    const boot = await wine.run('wineboot', ['--init'], { timeout: 120000 });
    if (boot.code === 0) break;
    if (attempt === 2) throw new Error(`wineboot failed: ${boot.stderr}`);
    await exec(WINESERVER, ['-k'], { env }).catch(() => {});
    emptyPrefix(prefix);
  }
  return wine;
}

// The X window of the program's window `main` (titled "Ostrel", wider
// than the hidden helper windows), as a decimal id.
export async function mainWindow(wine, pid, timeout = 60000) {
  return waitFor(async () => {
    const ids = (await wine.x('xdotool', ['search', '--name', '^Ostrel$']).catch(() => '')).split('\n').filter(Boolean);
    for (const id of ids) {
      const props = await wine.x('xprop', ['-id', id, '_NET_WM_PID']).catch(() => '');
      if (!props.includes(`= ${pid}\n`)) continue;
      if ((await windowInfo(wine.desktop, id)).width > 100) return id;
    }
    return null;
  }, { timeout, what: `the window of ${pid}` });
}
export const mapped = async (wine, id) => (await windowInfo(wine.desktop, id)).mapped;

// Wine's own tray window (no panel here), once it shows an icon.
export async function trayWindow(wine, timeout = 60000) {
  return waitFor(async () => (await wine.x('xdotool', ['search', '--name', '^Wine System Tray$']).catch(() => '')).trim()
    .split('\n').filter(Boolean)[0], { timeout, what: "Wine's tray window" });
}
// Clicks the first icon of the tray window with `button` (1 left, 3 right).
export async function clickTrayIcon(wine, button = 1) {
  const tray = await trayWindow(wine);
  await wine.x('xdotool', ['mousemove', '--window', tray, '10', '10', 'click', String(button)]);
}
// The popup menu a program opened (an unnamed window of that program),
// as { id, x, y, width, height }.
export async function popupMenu(wine, pid) {
  return waitFor(async () => {
    const tree = await wine.x('xwininfo', ['-root', '-children']);
    for (const m of tree.matchAll(/^\s+(0x[0-9a-f]+) \(has no name\): .*?(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)/gm)) {
      const [, id, w, h, x, y] = m;
      if (Number(w) < 20 || Number(h) < 20) continue;
      const props = await wine.x('xprop', ['-id', id, '_NET_WM_PID']).catch(() => '');
      if (props.includes(`= ${pid}\n`) && (await windowInfo(wine.desktop, id)).mapped)
        return { id, x: Number(x), y: Number(y), width: Number(w), height: Number(h) };
    }
    return null;
  }, { what: 'the tray menu' });
}

// Clicks item `index` (from 0) of the tray menu of `pid`, once it is open.
export async function clickTrayMenuItem(wine, pid, index, count = 2) {
  const menu = await popupMenu(wine, pid);
  const row = menu.height / count;
  await wine.x('xdotool', ['mousemove', String(menu.x + Math.floor(menu.width / 2)),
    String(menu.y + Math.floor(row * index + row / 2)), 'click', '1']);
}

let runs = 0;
// Runs the test build with a file of bridge calls (see the test driver)
// until it has answered them all; returns { entries } of its call log.
// The program is ended then, unless `keep` (it is returned as `app`).
export async function runCalls(wine, t, dir, calls,
  { env = {}, args = ['--minimized'], keep = false, exe = testExe('ostrel-testhooks.exe') } = {}) {
  const n = runs++;
  const commands = join(dir, `calls-${n}.jsonl`);
  const log = join(dir, `log-${n}.jsonl`);
  writeFileSync(commands, calls.map((c) => JSON.stringify(c)).join('\n') + '\n');
  const app = wine.start(exe, args, {
    env: { OSTREL_TEST_COMMANDS: winPath(commands), OSTREL_TEST_CALL_LOG: winPath(log), ...env },
  });
  t.after(async () => { app.kill(); await app.exited; });
  const entries = () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []);
  await waitFor(() => entries().some((e) => e.done) || !app.alive(), { timeout: 60000, what: 'the calls answered' });
  const result = { entries: entries(), log };
  if (keep || !app.alive()) return { app, ...result };
  app.kill();
  await app.exited;
  return result;
}
// The results of one command's calls in a call log (the outcome when it failed).
export const outcomes = (entries, cmd) =>
  entries.filter((e) => e.cmd === cmd).map((e) => (e.outcome === 'ok' ? e.result : e.outcome));
