// The first window on a laptop's screen under Wine (1366 × 768): it opens
// at 1200 × 800 only where that fits, else as large as the work area of its
// monitor allows, never smaller than 380 × 520, with its title bar and its
// close button in reach, at 96 and at 144 DPI. The desktop has no window
// manager: one (openbox) keeps windows on the screen by itself, which would
// hide what the program asked for.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWine, testExe, mainWindow, mapped, waitFor, windowInfo, runCleanups } from './wine.mjs';

const cleanups = [];
let wine;
before(async () => {
  wine = await startWine(cleanups, 'placement', { width: 1366, height: 768, windowManager: false });
});
after(() => runCleanups(cleanups));
const LIMIT = { timeout: 180000 };
const DESKTOP = 'HKCU\\Control Panel\\Desktop';

// The program started at `dpi` (Wine reads it when its session starts)
// until its window shows: where Windows has it (outer rectangle, its
// monitor's work area, its DPI), and its client area on the X screen.
async function opened(t, dpi) {
  await wine.reg(['add', DESKTOP, '/v', 'LogPixels', '/t', 'REG_DWORD', '/d', String(dpi), '/f']);
  await wine.stopPrograms();
  const app = wine.start(testExe('ostrel-testhooks.exe'));
  t.after(async () => { app.kill(); await app.exited; });
  const id = await mainWindow(wine, app.pid);
  await waitFor(() => mapped(wine, id), { what: 'the window shown' });
  const r = await wine.run(testExe('ostrel-window-probe.exe'), ['placement']);
  assert.equal(r.code, 0, r.stderr);
  const [outer, work, [at]] = r.stdout.trim().split('\n').map((l) => l.trim().split(' ').map(Number));
  const rect = ([left, top, right, bottom]) => ({ left, top, right, bottom });
  return { outer: rect(outer), work: rect(work), dpi: at, client: await windowInfo(wine.desktop, id) };
}

test('at 96 DPI on 1366 × 768 the window is 1200 wide and no taller than the work area', LIMIT, async (t) => {
  const { outer, work, dpi, client } = await opened(t, 96);
  assert.equal(dpi, 96);
  assert.ok(outer.left >= work.left && outer.top >= work.top && outer.right <= work.right && outer.bottom <= work.bottom,
    `${JSON.stringify(outer)} inside ${JSON.stringify(work)}`);
  assert.equal(client.width, 1200);
  assert.ok(client.height >= 520 && client.y + client.height <= 768, `the composer on the screen (${JSON.stringify(client)})`);
});

test('at 144 DPI it is no wider than the work area and starts at its top: the close button in reach', LIMIT, async (t) => {
  const { outer, work, dpi, client } = await opened(t, 144);
  assert.equal(dpi, 144);
  // 520 logical pixels are 780 physical ones: taller than this screen.
  assert.equal(outer.top, work.top);
  assert.ok(outer.left >= work.left && outer.right <= work.right, `${JSON.stringify(outer)} across ${JSON.stringify(work)}`);
  assert.ok(client.x >= 0 && client.x + client.width <= 1366, JSON.stringify(client));
});
