// The program's window, tray and single instance, driven from outside on a
// desktop of its own.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startTestDesktop, startDesktop, makeHome, launch, findWindow, windowInfo, waitFor, lasting, sleep, waitForTray,
  trayProperty, trayActivate, trayMenu, trayMenuClick, focusedWindow, shellPath, closeWindow, runCleanups,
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
function start(options, on = desktop) {
  const p = launch(on, options);
  cleanups.push(() => p.kill('SIGKILL'));
  return p;
}
const mapped = async (id, on = desktop) => (await windowInfo(on, id)).mapped;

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
    { what: () => `the hand-over; ${first.output()}` });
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

// A watcher on `on` that prints each item registering with it;
// send('host') or send('no-host') says whether a panel shows the icons (it
// does unless started with '--no-host').
function startWatcher(args = [], on = desktop) {
  const child = spawn(shellPath('ostrel-fake-watcher'), args, { env: on.env, stdio: ['pipe', 'pipe', 'inherit'] });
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

// A laptop's screen, 1366 × 768, with openbox unless `windowManager` is false.
async function smallDesktop(windowManager = true) {
  const small = await startDesktop({ width: 1366, height: 768, windowManager });
  cleanups.push(() => small.close());
  return small;
}

// A panel `thickness` pixels tall along the top of `on` (a screen `width`
// pixels wide, `height` tall): a window with a strut, as a stand-in for a
// desktop's own, where xlogo's `geometry` puts it. With a window manager
// there, its strut is set again until the window manager (which may be
// taking the window in) has read it.
async function startPanel(on, { managed = true, width = 1366, height = 768, thickness = 30, geometry = [] } = {}) {
  const panel = spawn('xlogo', geometry, { env: on.env, stdio: 'ignore' });
  cleanups.push(() => panel.kill());
  const id = await waitFor(async () => (await on.x('xdotool', ['search', '--class', 'xlogo']).catch(() => '')).split('\n')[0],
    { what: 'panel window' });
  await waitFor(async () => {
    await on.x('xprop', ['-id', id, '-f', '_NET_WM_STRUT_PARTIAL', '32c', '-set', '_NET_WM_STRUT_PARTIAL',
      `0,0,${thickness},0,0,0,0,0,0,${width - 1},0,0`]);
    return !managed || (await workArea(on)).height === height - thickness;
  }, { interval: 200, what: 'the panel\'s strut' });
}

const numbers = (text) => (text.split('=')[1] ?? '').split(',').map(Number).filter(Number.isFinite);

// The desktop's work area, as the window manager gives it.
async function workArea(on) {
  const [x, y, width, height] = numbers(await on.x('xprop', ['-root', '_NET_WORKAREA']));
  return { x, y, width, height };
}

// The window's frame (client and decorations, as the window manager gives
// them) and client width, once it is framed.
async function frameOf(on, id) {
  const client = await windowInfo(on, id);
  const [left, right, top, bottom] = numbers(await on.x('xprop', ['-id', id, '_NET_FRAME_EXTENTS']));
  if (bottom === undefined) return null;
  return {
    x: client.x - left, y: client.y - top,
    width: client.width + left + right, height: client.height + top + bottom, clientWidth: client.width,
  };
}

// Waits until what `read` gives is what `expected` makes of it (with
// `lasts`, until it stays so for a second of reads); fails with the last.
async function eventually(read, expected, what, { lasts = false } = {}) {
  let last;
  await (lasts ? lasting : waitFor)(async () => {
    last = await read();
    return last && JSON.stringify(last) === JSON.stringify(expected(last));
  }, { timeout: lasts ? 15000 : 10000 }).catch(() => {});
  assert.ok(last, what);
  assert.deepEqual(last, expected(last), what);
}

// The window's frame is as large as fits the work area at 1200 logical
// pixels of client width: as tall as the work area, centred, from its top.
async function assertFitted(on, id, what) {
  await eventually(async () => {
    const [frame, work] = [await frameOf(on, id), await workArea(on)];
    return frame && { frame, work };
  }, ({ frame, work }) => ({
    frame: {
      x: work.x + Math.floor((work.width - frame.width) / 2), y: work.y,
      width: frame.width, height: work.height, clientWidth: 1200,
    },
    work,
  }), what);
}

test('on a 1366×768 screen with a panel, the window opens as large as fits the work area with its frame', LIMIT, async () => {
  const small = await smallDesktop();
  await startPanel(small);

  for (const args of [[], ['--minimized']]) {
    const home = newHome();
    const exe = shellPath('ostrel-testhooks');
    const app = start({ home, args, exe }, small);
    const id = await findWindow(small, app.pid);
    if (args.length) {
      // Hidden at first, it is fitted when first shown.
      await waitForTray(small, app.pid);
      await trayMenuClick(small, app.pid, 'Ouvrir Ostrel');
    }
    await waitFor(() => mapped(id, small), { what: `window shown (${args})` });
    await assertFitted(small, id, `started with [${args}]`);

    // Where the user puts it and the size they give it stay when it is
    // shown again.
    await small.x('xdotool', ['windowsize', id, '900', '600']);
    await small.x('xdotool', ['windowmove', id, '200', '100']);
    const moved = await waitFor(async () => {
      const w = await windowInfo(small, id);
      return w.width === 900 && w.x > 150 && w;
    }, { what: 'the user\'s place and size' });
    await small.x('xdotool', ['windowminimize', '--sync', id]);
    const second = start({ home, exe }, small);
    await second.exited;
    await waitFor(() => app.output().includes('ostrel-test: hand-over'), { what: 'the hand-over' });
    await waitFor(() => mapped(id, small), { what: 'window shown again' });
    await eventually(() => windowInfo(small, id), () => moved, `shown again (${args})`);
    await app.kill();
  }
});

test('a window shown before the window manager starts is fitted once it is framed', LIMIT, async () => {
  // As in a session whose window manager comes up late, or is replaced.
  const bare = await smallDesktop(false);
  await startPanel(bare, { managed: false });
  const app = start({ home: newHome() }, bare);
  const id = await findWindow(bare, app.pid);
  await waitFor(() => mapped(id, bare), { what: 'window shown' });
  await bare.startWindowManager();
  await assertFitted(bare, id, 'framed later');
  await app.kill();
});

// Maximizes the window (`maximized`) or gives it back its size, with a
// double click on its title bar, and waits until the window manager says so.
async function toggleMaximized(on, id, maximized) {
  const frame = await frameOf(on, id);
  const top = numbers(await on.x('xprop', ['-id', id, '_NET_FRAME_EXTENTS']))[2];
  await on.x('xdotool', ['mousemove', String(frame.x + 200), String(frame.y + Math.floor(top / 2))]);
  await on.x('xdotool', ['click', '--repeat', '2', '--delay', '80', '1']);
  await waitFor(async () => /MAXIMIZED_VERT/.test(await on.x('xprop', ['-id', id, '_NET_WM_STATE'])) === maximized,
    { what: maximized ? 'window maximized' : 'window no longer maximized' });
}

// A small laptop's screen, 1024 × 480: less than the window's smallest
// size (520 logical pixels of client height) with its frame.
test('on a 1024×480 screen the whole window stays on the screen, from a --minimized start and maximized too', LIMIT, async () => {
  const tiny = await startDesktop({ width: 1024, height: 480 });
  cleanups.push(() => tiny.close());
  const exe = shellPath('ostrel-testhooks');
  // The window, frame included, is the work area: its whole height, and
  // its width since 1200 pixels do not fit either.
  const fills = (id, what) => eventually(async () => {
    const [frame, work] = [await frameOf(tiny, id), await workArea(tiny)];
    return frame && { frame: { x: frame.x, y: frame.y, width: frame.width, height: frame.height }, work };
  }, ({ work }) => ({ frame: work, work }), what);

  let app = start({ home: newHome(), exe }, tiny);
  let id = await findWindow(tiny, app.pid);
  await waitFor(() => mapped(id, tiny), { what: 'window shown' });
  await fills(id, 'first shown');

  // A panel comes along the top, 30 pixels tall (a window with a strut,
  // kept clear of the title bar): the work area shrinks, and the window
  // maximized (a double click on its title bar) fills what is left.
  await startPanel(tiny, { width: 1024, height: 480, geometry: ['-geometry', '60x30+960+0'] });
  await toggleMaximized(tiny, id, true);
  await fills(id, 'maximized under the panel');
  await app.kill();

  // Started hidden, the window is fitted to the work area when the tray
  // first shows it.
  app = start({ home: newHome(), exe, args: ['--minimized'] }, tiny);
  id = await findWindow(tiny, app.pid);
  await waitForTray(tiny, app.pid);
  await trayMenuClick(tiny, app.pid, 'Ouvrir Ostrel');
  await waitFor(() => mapped(id, tiny), { what: 'window shown from the tray' });
  await fills(id, 'shown from the tray after --minimized');
  await app.kill();
});

// The window's frame, whether it lies inside the work area, and the
// smallest client size the program gives the window manager beside what
// the work area leaves it with its frame (at most 380 × 520).
async function sizing(on, id) {
  const [frame, work] = [await frameOf(on, id), await workArea(on)];
  if (!frame) return null;
  const [left, right, top, bottom] = numbers(await on.x('xprop', ['-id', id, '_NET_FRAME_EXTENTS']));
  const hints = await on.x('xprop', ['-id', id, 'WM_NORMAL_HINTS']);
  const [, width, height] = /program specified minimum size: (\d+) by (\d+)/.exec(hints) ?? [];
  return {
    frame: { x: frame.x, y: frame.y, width: frame.width, height: frame.height },
    inside: frame.x >= work.x && frame.y >= work.y && frame.x + frame.width <= work.x + work.width &&
      frame.y + frame.height <= work.y + work.height,
    smallest: { width: Number(width), height: Number(height) },
    room: { width: Math.min(380, work.width - left - right), height: Math.min(520, work.height - top - bottom) },
  };
}

// The whole window stays inside the work area, at the size it had, when it
// comes back from the tray: a hidden window's frame (none: the window
// manager let it go) is not the one it is shown in again.
test('on a 1024×480 screen with a panel, the window comes back from the tray inside the work area at its size', LIMIT, async () => {
  const tiny = await startDesktop({ width: 1024, height: 480 });
  cleanups.push(() => tiny.close());
  // A 40-pixel panel: a work area of 1024 × 440, less than the window's
  // smallest size with its frame.
  await startPanel(tiny, { width: 1024, height: 480, thickness: 40, geometry: ['-geometry', '60x40+960+0'] });
  const watcher = startWatcher([], tiny);
  await waitFor(() => watcher.lines().includes('ready'), { what: 'watcher' });
  const exe = shellPath('ostrel-testhooks');
  // The window lies inside the work area, at `frame` if given, and its
  // smallest size is `smallest`, by default what the work area leaves
  // beside its frame now.
  const sized = (id, what, { frame, smallest } = {}) => eventually(() => sizing(tiny, id),
    (now) => ({ frame: frame ?? now.frame, inside: true, smallest: smallest ?? now.room, room: now.room }), what, { lasts: true });

  for (const args of [[], ['--minimized']]) {
    const app = start({ home: newHome(), exe, args }, tiny);
    const item = `org.kde.StatusNotifierItem-${app.pid}-1`;
    await waitFor(() => watcher.lines().some((l) => l.startsWith(`${item} `)), { what: 'registration' });
    const id = await findWindow(tiny, app.pid);
    if (args.length) await trayMenuClick(tiny, app.pid, 'Ouvrir Ostrel');
    await waitFor(() => mapped(id, tiny), { what: `window shown [${args}]` });
    await sized(id, `first shown [${args}]`);
    const shown = await sizing(tiny, id);

    for (const time of ['first', 'second']) {
      await closeWindow(tiny, id);
      assert.ok(app.alive(), 'a close hides while a panel shows the icon');
      await trayActivate(tiny, app.pid);
      await waitFor(() => mapped(id, tiny), { what: 'window shown again' });
      await sized(id, `shown again from the tray a ${time} time [${args}]`, { frame: shown.frame });
    }

    // Maximized, in a thinner frame, the smallest size stays that of the
    // window in its own: given back its size, it fits with it.
    await toggleMaximized(tiny, id, true);
    await sized(id, `maximized [${args}]`, { smallest: shown.smallest });
    await toggleMaximized(tiny, id, false);
    await sized(id, `no longer maximized [${args}]`, { frame: shown.frame });
    await app.kill();
  }
  await watcher.stop();
});
