// The window `main` on a laptop's screen under Wine: 1366 × 768 with a
// taskbar 40 pixels high along its bottom, so a work area of 1366 × 728
// (the root window's _NET_WORKAREA, which Wine takes as its monitor's work
// area). At 96 and at 144 DPI the first window is 1200 × 800 logical pixels
// where that fits the work area, else as large as the work area allows with
// the frame at that DPI; the smallest size the user can give it yields to
// the work area; maximized it fills the work area, its bottom edge above
// the taskbar; the same once revealed from the tray after `--minimized`.
// At a DPI change (WM_DPICHANGED) it takes the rectangle Windows suggests
// and makes its icons and the tray icon again at the new DPI's sizes. The
// desktop has no window manager: one (openbox) keeps windows on the screen
// by itself and sets a work area of its own, which would hide what the
// program asked for.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startWine, testExe, winPath, mainWindow, mapped, waitFor, windowInfo, runCleanups } from './wine.mjs';

const SCREEN = { width: 1366, height: 768 };
const WORK = { left: 0, top: 0, right: 1366, bottom: 728 };
const cleanups = [];
let wine;
let dir;
before(async () => {
  wine = await startWine(cleanups, 'placement', { ...SCREEN, windowManager: false });
  dir = mkdtempSync(join(tmpdir(), 'ostrel-win-placement-'));
  cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
  // Read by Wine when its session starts: each program below starts one.
  // The X server forgets the root window's properties each time its last
  // client leaves (between two Wine sessions): a client stays connected,
  // watching it, for as long as the tests run.
  const watcher = spawn('xprop', ['-root', '-spy', '_NET_WORKAREA'], { env: wine.desktop.env, stdio: 'ignore' });
  cleanups.push(() => watcher.kill());
  const value = [WORK.left, WORK.top, WORK.right - WORK.left, WORK.bottom - WORK.top].join(', ');
  await waitFor(async () => {
    await wine.x('xprop', ['-root', '-f', '_NET_WORKAREA', '32c', '-set', '_NET_WORKAREA', value]);
    return (await wine.x('xprop', ['-root', '_NET_WORKAREA'])).includes(`= ${value}`);
  }, { what: 'the work area set' });
});
after(() => runCleanups(cleanups));
const LIMIT = { timeout: 180000 };
const DESKTOP = 'HKCU\\Control Panel\\Desktop';
const probe = async (...args) => {
  const r = await wine.run(testExe('ostrel-window-probe.exe'), args);
  assert.equal(r.code, 0, `window_probe ${args.join(' ')}: ${r.stderr}`);
  return r.stdout.trim();
};
// `logical` pixels at `dpi`, as Windows rounds them.
const scale = (logical, dpi) => Math.round((logical * dpi) / 96);

// Where Windows has the window `main`: its outer rectangle, its monitor's
// work area, its DPI, its client area on the screen, and its frame (outer
// size less client size).
async function placement() {
  const [outer, work, [dpi], client] = (await probe('placement')).split('\n')
    .map((l) => l.trim().split(' ').map(Number));
  const rect = ([left, top, right, bottom]) => ({ left, top, right, bottom });
  const frame = {
    width: outer[2] - outer[0] - (client[2] - client[0]),
    height: outer[3] - outer[1] - (client[3] - client[1]),
  };
  return { outer: rect(outer), work: rect(work), dpi, client: rect(client), frame };
}

let runs = 0;
// The program started at `dpi` (Wine reads it when its session starts)
// until its window shows, revealed from the tray's icon when `--minimized`
// is in `args`. `trayIcons()` lists the widths of the icons the
// notification area was given.
async function opened(t, dpi, args = []) {
  await wine.reg(['add', DESKTOP, '/v', 'LogPixels', '/t', 'REG_DWORD', '/d', String(dpi), '/f']);
  await wine.stopPrograms();
  const log = join(dir, `log-${runs++}.jsonl`);
  const logged = () => (existsSync(log) ? readFileSync(log, 'utf8') : '').split('\n').filter(Boolean)
    .map((l) => JSON.parse(l));
  const app = wine.start(testExe('ostrel-testhooks.exe'), args, { env: { OSTREL_TEST_CALL_LOG: winPath(log) } });
  t.after(async () => { app.kill(); await app.exited; });
  const id = await mainWindow(wine, app.pid);
  if (args.includes('--minimized')) {
    await waitFor(() => logged().some((e) => e.tray === 'added'), { what: 'the tray icon' });
    assert.equal(await mapped(wine, id), false);
    await probe('tray-select', 'key');
  }
  await waitFor(() => mapped(wine, id), { what: 'the window shown' });
  return { id, trayIcons: () => logged().map((e) => e.tray_icon).filter((w) => w !== undefined) };
}

const inside = (r, area) => r.left >= area.left && r.top >= area.top && r.right <= area.right && r.bottom <= area.bottom;

// On the X screen too: the window's X window ends above the taskbar.
async function onScreen(id) {
  const x = await windowInfo(wine.desktop, id);
  const r = { left: x.x, top: x.y, right: x.x + x.width, bottom: x.y + x.height };
  assert.ok(inside(r, WORK), `the X window ${JSON.stringify(r)} inside ${JSON.stringify(WORK)}`);
}

for (const { what, dpi, args, width } of [
  // 1200 logical pixels fit across, 800 do not fit down.
  { what: 'at 96 DPI: 1200 wide, as tall as the work area', dpi: 96, args: [], width: (frame) => 1200 + frame.width },
  // 520 logical pixels are 780 physical ones: taller than this work area.
  { what: 'at 144 DPI: the whole work area', dpi: 144, args: [], width: () => 1366 },
  { what: 'at 144 DPI, revealed from the tray after --minimized: the whole work area', dpi: 144,
    args: ['--minimized'], width: () => 1366 },
]) {
  test(`${what}; the smallest size yields to the work area; maximized it fills the work area`, LIMIT, async (t) => {
    const { id } = await opened(t, dpi, args);
    const { outer, work, dpi: at, frame } = await placement();
    assert.equal(at, dpi);
    assert.deepEqual(work, WORK);
    const w = width(frame), h = WORK.bottom - WORK.top;
    const left = WORK.left + Math.floor((WORK.right - WORK.left - w) / 2);
    assert.deepEqual(outer, { left, top: WORK.top, right: left + w, bottom: WORK.top + h }, `frame ${JSON.stringify(frame)}`);
    await onScreen(id);

    // The smallest client area the user can size it to: 380 × 520 logical
    // pixels, each side no more than the work area leaves beside the frame.
    assert.equal(await probe('min-size'), [
      Math.min(scale(380, dpi), WORK.right - WORK.left - frame.width),
      Math.min(scale(520, dpi), WORK.bottom - WORK.top - frame.height),
    ].join(' '));

    // Maximized, its client area reaches each side of the work area but
    // the top, where the title bar is; its bottom edge is the taskbar's top.
    await probe('maximize');
    const max = await placement();
    assert.deepEqual([max.client.left, max.client.right, max.client.bottom], [WORK.left, WORK.right, WORK.bottom],
      JSON.stringify(max));
    assert.ok(max.client.top > WORK.top && max.client.top < WORK.top + frame.height, JSON.stringify(max));
    await onScreen(id);
  });
}

// The window's icons as Wine gives them to its X window (_NET_WM_ICON),
// made from the big and the small icon the window was given (WM_SETICON):
// their widths, "BIG SMALL". (Another process's WM_GETICON gets no answer
// under Wine.)
async function windowIcons(id) {
  const prop = await wine.x('xprop', ['-id', id, '_NET_WM_ICON']);
  return [...prop.matchAll(/Icon \((\d+) x \d+\)/g)].map((m) => m[1]).join(' ');
}

test('a DPI change: the suggested rectangle, and the window\'s icons and the tray icon at the new DPI\'s sizes', LIMIT, async (t) => {
  const { id, trayIcons } = await opened(t, 144);
  // Windows asks for icons of 32 and 16 logical pixels (SM_CXICON,
  // SM_CXSMICON) at the window's DPI.
  const sizes = (dpi) => `${scale(32, dpi)} ${scale(16, dpi)}`;
  await waitFor(async () => (await windowIcons(id)) === sizes(144), { what: `icons of ${sizes(144)}` });
  await waitFor(() => trayIcons().at(-1) === scale(16, 144), { what: `a tray icon of ${scale(16, 144)}` });
  // As tall as the work area: no smaller than the smallest size at 144 DPI.
  for (const [dpi, rect] of [[192, [10, 0, 1310, 728]], [96, [40, 0, 1240, 728]]]) {
    await probe('dpi-changed', String(dpi), ...rect.map(String));
    const { outer } = await placement();
    assert.deepEqual([outer.left, outer.top, outer.right, outer.bottom], rect, `at ${dpi} DPI`);
    await waitFor(async () => (await windowIcons(id)) === sizes(dpi), { what: `the window's icons at ${dpi} DPI` });
    assert.equal(trayIcons().at(-1), scale(16, dpi), `the tray icon at ${dpi} DPI`);
  }
});
