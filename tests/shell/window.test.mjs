// The program's window, tray and single instance, driven from outside on a
// desktop of its own.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startTestDesktop, makeHome, launch, findWindow, windowInfo, waitFor, sleep, waitForTray, trayProperty,
  trayActivate, trayMenu, trayMenuClick, focusedWindow, shellPath, closeWindow, runCleanups,
} from '../support/shell.mjs';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';

let desktop;
const cleanups = [];
before(async () => ({ desktop } = await startTestDesktop(cleanups)));
after(() => runCleanups(cleanups));
// No test may hold up the suite.
const LIMIT = { timeout: 120000 };

function newHome() {
  const home = makeHome();
  cleanups.push(() => home.remove());
  return home;
}
function start(options) {
  const p = launch(desktop, options);
  cleanups.push(() => p.kill('SIGKILL'));
  return p;
}
const mapped = async (id) => (await windowInfo(desktop, id)).mapped;

// Closes the window as Alt+F4 does until the program ends; its exit.
async function closeUntilExit(app, id) {
  for (let i = 0; i < 10 && app.alive(); i++) {
    await desktop.x('xdotool', ['windowactivate', '--sync', id]).catch(() => {});
    await desktop.x('xdotool', ['key', '--clearmodifiers', 'alt+F4']).catch(() => {});
    await Promise.race([app.exited, sleep(1500)]);
  }
  return app.exited;
}

test('the window opens centred at 1200×800, titled Ostrel, with the tray icon and its menu', LIMIT, async () => {
  // A panel shows the icon: closing the window hides it.
  const watcher = startWatcher();
  await waitFor(() => watcher.lines().includes('ready'), { what: 'watcher' });
  const home = newHome();
  const app = start({ home });
  const id = await findWindow(desktop, app.pid);
  await waitFor(() => mapped(id), { what: 'window shown' });
  const info = await windowInfo(desktop, id);
  assert.equal(info.title, 'Ostrel');
  assert.equal(info.width, 1200);
  assert.equal(info.height, 800);
  assert.ok(Math.abs(info.x + info.width / 2 - desktop.width / 2) <= 20, `centred horizontally (x=${info.x})`);

  assert.match(await waitForTray(desktop, app.pid), /'Ostrel'/);
  assert.match(await trayProperty(desktop, app.pid, 'Id'), /'main'/);
  assert.match(await trayProperty(desktop, app.pid, 'ItemIsMenu'), /false/);
  assert.match(await trayProperty(desktop, app.pid, 'Status'), /'Active'/);
  assert.match(await trayProperty(desktop, app.pid, 'IconPixmap'), /\(32, 32, /);
  assert.deepEqual((await trayMenu(desktop, app.pid)).map((i) => i.label), ['Ouvrir Ostrel', 'Quitter Ostrel']);

  // The window cannot be made smaller than 380×520.
  await desktop.x('xdotool', ['windowsize', id, '100', '100']);
  await waitFor(async () => (await windowInfo(desktop, id)).width === 380, { what: 'minimum width' });
  assert.equal((await windowInfo(desktop, id)).height, 520);

  // Closing hides; the process lives on; the tray shows it again.
  await closeWindow(desktop, id);
  await sleep(300);
  assert.ok(app.alive());
  await trayActivate(desktop, app.pid);
  await waitFor(() => mapped(id), { what: 'window shown again' });

  // "Quitter Ostrel" ends the process with status 0, also while hidden.
  await closeWindow(desktop, id);
  await trayMenuClick(desktop, app.pid, 'Quitter Ostrel');
  const end = await app.exited;
  assert.deepEqual([end.code, end.signal], [0, null]);
  await watcher.stop();
});

test('--minimized keeps the window hidden until the tray menu opens it', LIMIT, async () => {
  const home = newHome();
  const app = start({ home, args: ['--other', '--minimized'] });
  await waitForTray(desktop, app.pid);
  const id = await findWindow(desktop, app.pid);
  await sleep(500);
  assert.equal(await mapped(id), false);
  await trayMenuClick(desktop, app.pid, 'Ouvrir Ostrel');
  await waitFor(() => mapped(id), { what: 'window shown' });
  await app.kill();
});

test('variants of --minimized show the window', LIMIT, async () => {
  for (const arg of ['--Minimized', '--minimized ', '-minimized', '--minimized=1']) {
    const home = newHome();
    const app = start({ home, args: [arg] });
    const id = await findWindow(desktop, app.pid);
    await waitFor(() => mapped(id), { what: `window shown with ${arg}` });
    await app.kill();
  }
});

test('a second start hands over its arguments, exits 0 and brings the window forward', LIMIT, async () => {
  const home = newHome();
  // The test build prints each hand-over it receives.
  const exe = shellPath('ostrel-testhooks');
  const first = start({ home, exe });
  const id = await findWindow(desktop, first.pid);
  await waitFor(() => mapped(id), { what: 'window shown' });
  await desktop.x('xdotool', ['windowminimize', '--sync', id]);
  await waitFor(async () => !(await mapped(id)), { what: 'window minimized' });

  const second = start({ home, exe, args: ['--minimized', 'un argument'], cwd: home.dir });
  const end = await second.exited;
  assert.deepEqual([end.code, end.signal], [0, null]);
  await waitFor(() => first.output().includes(`ostrel-test: hand-over [${exe}|--minimized|un argument] from ${home.dir}\n`),
    { what: `the hand-over; ${first.output()}` });
  await waitFor(() => mapped(id), { what: 'window forward' });
  const windows = (await desktop.x('xdotool', ['search', '--name', '^Ostrel$']).catch(() => '')).split('\n').filter(Boolean);
  assert.deepEqual(windows, [id], 'the second start made no window of its own');
  await waitFor(async () => (await focusedWindow(desktop)) === id, { what: 'window focused' });
  assert.ok(first.alive());
  await first.kill();
});

test('a start handed over while the first is still setting up brings its window forward', LIMIT, async () => {
  const home = newHome();
  const first = start({ home, args: ['--minimized'] });
  // The first holds the lock and listens from here on, before its window exists.
  const socket = join(home.env.XDG_RUNTIME_DIR, 'net.ostrel.client', 'instance.sock');
  await waitFor(() => existsSync(socket), { interval: 2, what: 'instance socket' });
  const second = start({ home });
  const end = await second.exited;
  assert.deepEqual([end.code, end.signal], [0, null]);
  const id = await findWindow(desktop, first.pid);
  await waitFor(() => mapped(id), { what: 'window shown' });
  await first.kill();
});

test('ten pairs of simultaneous starts leave exactly one instance each time', LIMIT, async () => {
  const home = newHome();
  for (let i = 0; i < 10; i++) {
    const pair = [start({ home }), start({ home })];
    const firstEnd = await Promise.race(pair.map((p, k) => p.exited.then((e) => ({ ...e, k }))));
    assert.deepEqual([firstEnd.code, firstEnd.signal], [0, null], `pair ${i}: ${pair[firstEnd.k].output()}`);
    const survivor = pair[1 - firstEnd.k];
    await findWindow(desktop, survivor.pid);
    assert.ok(survivor.alive(), `pair ${i}: one instance runs`);
    await survivor.kill(i % 2 ? 'SIGKILL' : 'SIGTERM');
  }
});

test('after kill -9 the next start becomes the instance', LIMIT, async () => {
  const home = newHome();
  const first = start({ home });
  await waitForTray(desktop, first.pid);
  await first.kill('SIGKILL');
  const next = start({ home });
  const id = await findWindow(desktop, next.pid);
  await waitFor(() => mapped(id), { what: 'window shown' });
  assert.ok(next.alive());
  await next.kill();
});

test('with no display the start fails with its diagnostic and ends abnormally', LIMIT, async () => {
  const home = newHome();
  const env = { DISPLAY: '', WAYLAND_DISPLAY: '' };
  const app = start({ home, env });
  const end = await app.exited;
  assert.match(app.output(), /Ostrel n'a pas pu démarrer/);
  assert.equal(end.code, null);
  assert.equal(end.signal, 'SIGABRT');
});

// A watcher that prints each item registering with it; send('host') or
// send('no-host') says whether a panel shows the icons (it does unless
// started with '--no-host').
function startWatcher(args = []) {
  const child = spawn(shellPath('ostrel-fake-watcher'), args, { env: desktop.env, stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  const exited = new Promise((r) => child.once('exit', r));
  const stop = () => {
    if (child.exitCode === null && child.signalCode === null) child.kill();
    return exited;
  };
  cleanups.push(stop);
  const lines = () => out.split('\n').filter(Boolean);
  const send = async (line) => {
    const before = lines().filter((l) => l === line).length;
    child.stdin.write(`${line}\n`);
    await waitFor(() => lines().filter((l) => l === line).length > before, { what: `watcher ${line}` });
  };
  return { child, lines, send, stop };
}

test('the tray item registers with a watcher at start and again when one appears', LIMIT, async () => {
  const watcher = startWatcher();
  await waitFor(() => watcher.lines().includes('ready'), { what: 'watcher' });
  const home = newHome();
  const app = start({ home, args: ['--minimized'] });
  const item = `org.kde.StatusNotifierItem-${app.pid}-1`;
  await waitFor(() => watcher.lines().some((l) => l.startsWith(`${item} `)), { what: 'registration at start' });
  await watcher.stop();

  const again = startWatcher();
  await waitFor(() => again.lines().some((l) => l.startsWith(`${item} `)), { what: 'registration with a new watcher' });
  await trayActivate(desktop, app.pid);
  const id = await findWindow(desktop, app.pid);
  await waitFor(() => mapped(id), { what: 'window shown' });
  await again.stop();
  await app.kill();
});

test('with no panel showing the tray, closing the window ends the program with status 0', LIMIT, async () => {
  for (const panel of ['no watcher', 'a watcher without a host']) {
    const watcher = panel === 'no watcher' ? null : startWatcher(['--no-host']);
    if (watcher) await waitFor(() => watcher.lines().includes('ready'), { what: 'watcher' });
    const home = newHome();
    const app = start({ home });
    const id = await findWindow(desktop, app.pid);
    await waitFor(() => mapped(id), { what: 'window shown' });
    await sleep(500);
    const end = await closeUntilExit(app, id);
    assert.deepEqual([end.code, end.signal], [0, null], `${panel}: ${app.output()}`);
    await watcher?.stop();
  }
});

test('closing hides again once a panel shows the tray, and quits once it is gone', LIMIT, async () => {
  const watcher = startWatcher(['--no-host']);
  await waitFor(() => watcher.lines().includes('ready'), { what: 'watcher' });
  const home = newHome();
  const app = start({ home });
  const item = `org.kde.StatusNotifierItem-${app.pid}-1`;
  await waitFor(() => watcher.lines().some((l) => l.startsWith(`${item} `)), { what: 'registration' });
  const id = await findWindow(desktop, app.pid);
  await waitFor(() => mapped(id), { what: 'window shown' });

  await watcher.send('host');
  await sleep(500);
  await closeWindow(desktop, id);
  await sleep(300);
  assert.ok(app.alive(), 'a close hides while a panel shows the icon');
  await trayActivate(desktop, app.pid);
  await waitFor(() => mapped(id), { what: 'window shown again' });

  await watcher.send('no-host');
  await sleep(500);
  const end = await closeUntilExit(app, id);
  assert.deepEqual([end.code, end.signal], [0, null]);
  await watcher.stop();
});
