// The window `main` and the notification-area icon under Wine: the window
// opens centred at 1200×800 and no smaller than 380×520, closing hides it
// (minimizes it while the notification area has no icon of ours), the icon
// (in Wine's own tray window) reveals it with a left click, and its menu's
// second item ends the program with 0.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, existsSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  startWine, testExe, winPath, mainWindow, mapped, waitFor, windowInfo, closeWindow, clickTrayIcon, popupMenu, trayWindow,
  sleep, runCleanups,
} from './wine.mjs';

const cleanups = [];
let wine;
let dir;
before(async () => {
  wine = await startWine(cleanups, 'window');
  dir = mkdtempSync(join(tmpdir(), 'ostrel-win-window-'));
  cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
});
after(() => runCleanups(cleanups));
const LIMIT = { timeout: 180000 };
const program = testExe('ostrel-testhooks.exe');
const probe = (...args) => wine.run(testExe('ostrel-window-probe.exe'), args);

let runs = 0;
// Starts the program with a call log and a file that, while it exists,
// makes the notification area refuse the icon. `attempts()` lists the
// tray's tries ("added" or "refused", and "waiting" when it stops trying
// until the next "TaskbarCreated"), `titleBars()` the colours its title
// bar was given ("light" or "dark").
function startLogged(args, { env = {}, refused = false } = {}) {
  const n = runs++;
  const log = join(dir, `log-${n}.jsonl`);
  const refuse = join(dir, `refuse-${n}`);
  if (refused) writeFileSync(refuse, '');
  const app = wine.start(program, args, {
    env: { OSTREL_TEST_CALL_LOG: winPath(log), OSTREL_TEST_TRAY_REFUSE: winPath(refuse), ...env },
  });
  const logged = (field) => (existsSync(log) ? readFileSync(log, 'utf8') : '').split('\n').filter(Boolean)
    .map((l) => JSON.parse(l)[field]).filter(Boolean);
  return {
    app, attempts: () => logged('tray'), titleBars: () => logged('title_bar'),
    refuse: () => writeFileSync(refuse, ''), accept: () => rmSync(refuse, { force: true }),
  };
}

async function clickMenuItem(pid, index, count = 2) {
  const menu = await popupMenu(wine, pid);
  const row = menu.height / count;
  await wine.x('xdotool', ['mousemove', String(menu.x + Math.floor(menu.width / 2)),
    String(menu.y + Math.floor(row * index + row / 2)), 'click', '1']);
}

test('the window opens centred at 1200×800; closing hides it; the tray icon brings it back; quit ends with 0', LIMIT, async (t) => {
  const app = wine.start(program);
  t.after(() => app.kill());
  const id = await mainWindow(wine, app.pid);
  await waitFor(() => mapped(wine, id), { what: 'the window shown' });
  const info = await windowInfo(wine.desktop, id);
  assert.equal(info.title, 'Ostrel');
  assert.equal(info.width, 1200);
  assert.equal(info.height, 800);
  assert.ok(Math.abs(info.x + info.width / 2 - wine.desktop.width / 2) <= 20, `centred (x=${info.x})`);

  // The user cannot size it below 380×520 (what the window answers
  // Windows' sizing question; Wine's window manager does not ask it).
  const min = await wine.run(testExe('ostrel-window-probe.exe'), ['min-size']);
  assert.equal(min.stdout.trim(), '380 520');

  // Closing (Alt+F4 through the window manager) hides it; the program lives on.
  await closeWindow(wine.desktop, id);
  await sleep(300);
  assert.ok(app.alive());
  assert.equal(await mapped(wine, id), false);

  // A left click reveals and focuses the window.
  await clickTrayIcon(wine, 1);
  await waitFor(() => mapped(wine, id), { what: 'the window revealed by the tray icon' });
  await waitFor(async () => (await wine.x('xdotool', ['getactivewindow'])).trim() === id, { what: 'the window focused' });

  // A right click opens the menu and reveals nothing; its second item,
  // « Quitter Ostrel », ends the program, also while hidden.
  await closeWindow(wine.desktop, id);
  await clickTrayIcon(wine, 3);
  await popupMenu(wine, app.pid);
  assert.equal(await mapped(wine, id), false);
  await clickMenuItem(app.pid, 1);
  assert.equal(await app.exited, 0);
});

test('--minimized starts with the icon and no window; the menu\'s first item opens it', LIMIT, async (t) => {
  const run = startLogged(['--minimized']);
  const { app } = run;
  t.after(() => app.kill());
  const id = await mainWindow(wine, app.pid);
  // nothing shows that the start is done: the click waits for the icon
  await waitFor(() => run.attempts().includes('added'), { what: 'the icon added' });
  await clickTrayIcon(wine, 3);
  assert.equal(await mapped(wine, id), false);
  await clickMenuItem(app.pid, 0);
  await waitFor(() => mapped(wine, id), { what: 'the window opened from the menu' });
  // Written in capitals, the argument does not count.
  app.kill();
  await app.exited;
  const other = wine.start(program, ['--Minimized']);
  t.after(() => other.kill());
  const otherId = await mainWindow(wine, other.pid);
  await waitFor(() => mapped(wine, otherId), { what: 'the window shown' });
  other.kill();
  await other.exited;
});

test('the icon comes back when Explorer restarts ("TaskbarCreated")', LIMIT, async (t) => {
  const app = wine.start(program, ['--minimized']);
  t.after(() => app.kill());
  const id = await mainWindow(wine, app.pid);
  await trayWindow(wine);
  // The icon taken out of the notification area, as a restarted Explorer
  // has lost it, then the broadcast a new Explorer sends.
  const r = await wine.run(testExe('ostrel-window-probe.exe'), ['explorer-restart']);
  assert.equal(r.code, 0);
  // Back, and still answering: a left click reveals the window.
  await waitFor(async () => {
    await clickTrayIcon(wine, 1).catch(() => {});
    return mapped(wine, id);
  }, { what: 'the icon back and revealing the window' });
  assert.ok(app.alive());
});

test('Enter or Space on the icon (NIN_KEYSELECT), or Enter after choosing it with the mouse (NIN_SELECT), reveals the window', LIMIT, async (t) => {
  const app = wine.start(program, ['--minimized']);
  t.after(() => app.kill());
  const id = await mainWindow(wine, app.pid);
  await trayWindow(wine);
  for (const kind of ['key', 'mouse']) {
    assert.equal(await mapped(wine, id), false, kind);
    assert.equal((await probe('tray-select', kind)).code, 0);
    await waitFor(() => mapped(wine, id), { what: `the window revealed (${kind})` });
    await closeWindow(wine.desktop, id);
    await waitFor(async () => !(await mapped(wine, id)), { what: 'the window hidden' });
  }
});

test('at login the icon comes once the notification area takes it', LIMIT, async (t) => {
  const run = startLogged(['--minimized'], { refused: true });
  const { app } = run;
  t.after(() => app.kill());
  const id = await mainWindow(wine, app.pid);
  // Tried again and again, without ending the start.
  await waitFor(() => run.attempts().filter((a) => a === 'refused').length >= 2, { what: 'the icon tried again' });
  assert.ok(app.alive());
  run.accept();
  await waitFor(() => run.attempts().at(-1) === 'added', { what: 'the icon added' });
  await clickTrayIcon(wine, 1);
  await waitFor(() => mapped(wine, id), { what: 'the window revealed by the icon' });
});

// How the window `main` is: "hidden", "minimized" or "shown".
async function windowState() {
  const r = await probe('state');
  assert.equal(r.code, 0, 'the window is there');
  return r.stdout.trim();
}

test('while the icon cannot come back after "TaskbarCreated", closing minimizes the window; once it is back, closing hides it', LIMIT, async (t) => {
  const run = startLogged([]);
  const { app } = run;
  t.after(() => app.kill());
  const id = await mainWindow(wine, app.pid);
  await waitFor(() => mapped(wine, id), { what: 'the window shown' });
  run.refuse();
  assert.equal((await probe('explorer-restart')).code, 0);
  await waitFor(() => run.attempts().at(-1) === 'refused', { what: 'the icon refused' });
  // The taskbar's button is the way back now.
  await closeWindow(wine.desktop, id);
  assert.equal(await windowState(), 'minimized');
  run.accept();
  assert.equal((await probe('taskbar-created')).code, 0);
  await waitFor(() => run.attempts().at(-1) === 'added', { what: 'the icon back' });
  await clickTrayIcon(wine, 1);
  await waitFor(() => mapped(wine, id), { what: 'the window revealed by the icon' });
  await closeWindow(wine.desktop, id);
  assert.equal(await windowState(), 'hidden');
  assert.ok(app.alive());
});

test('a shown window is never ended for an icon that never comes: closing minimizes it, the icon comes at "TaskbarCreated"', LIMIT, async (t) => {
  const run = startLogged([], { env: { OSTREL_TEST_TRAY_PATIENCE_MS: '3000' }, refused: true });
  const { app } = run;
  t.after(() => app.kill());
  const id = await mainWindow(wine, app.pid);
  await waitFor(() => mapped(wine, id), { what: 'the window shown' });
  // Past the patience a start still hidden is given: the icon waits for
  // the next "TaskbarCreated", and the window lives on.
  await waitFor(() => run.attempts().includes('waiting'), { what: 'the tries given up for now' });
  await closeWindow(wine.desktop, id);
  assert.equal(await windowState(), 'minimized');
  assert.ok(app.alive());
  run.accept();
  assert.equal((await probe('taskbar-created')).code, 0);
  await waitFor(() => run.attempts().at(-1) === 'added', { what: 'the icon added' });
  await clickTrayIcon(wine, 1);
  await waitFor(() => mapped(wine, id), { what: 'the window revealed by the icon' });
});

// A start still hidden whose icon never came ends as a failed one, also
// when its hidden window was moved meanwhile (by another program, or by
// Windows as SetWindowPos without SWP_SHOWWINDOW moves it) or followed a
// change of DPI: neither shows it. Each change is made, and read back,
// well before the patience runs out.
const TRAY_PATIENCE_MS = 15000;
const HIDDEN_CHANGES = [
  { name: 'left alone' },
  { name: 'moved', change: ['move', '41', '57'], at: [41, 57] },
  { name: 'at a new DPI', change: ['dpi-changed', '144', '60', '70', '1560', '1070'], at: [60, 70, 1560, 1070] },
];
for (const { name, change, at } of HIDDEN_CHANGES) {
  test(`a start still hidden whose icon never comes ends as a failed start (window ${name})`, LIMIT, async (t) => {
    const run = startLogged(['--minimized'], { env: { OSTREL_TEST_TRAY_PATIENCE_MS: String(TRAY_PATIENCE_MS) }, refused: true });
    const { app } = run;
    t.after(() => app.kill());
    if (change) {
      // The tray is made after the window: the window is there.
      await waitFor(() => run.attempts().includes('refused'), { what: 'the icon refused' });
      assert.equal((await probe(...change)).code, 0);
      const outer = (await probe('placement')).stdout.split('\n')[0].trim().split(' ').map(Number);
      assert.deepEqual(outer.slice(0, at.length), at, 'the window where it was put');
      assert.equal(await windowState(), 'hidden');
      assert.ok(app.alive() && !run.attempts().includes('waiting'), 'the change made before the tries were given up');
    }
    await waitFor(() => run.attempts().includes('waiting'), { timeout: TRAY_PATIENCE_MS + 30000, what: 'the tries given up' });
    await waitFor(() => !app.alive(), { what: 'the start ended' });
    assert.equal(await app.exited, 9);
    assert.match(app.stderr(), /the notification area refused the icon/);
    const attempts = run.attempts();
    assert.equal(attempts.pop(), 'waiting');
    assert.ok(attempts.length >= 2 && attempts.every((a) => a === 'refused'), attempts.join());
  });
}

test('the title bar follows Windows\' light or dark mode for apps, also when it changes while the program runs', LIMIT, async (t) => {
  const PERSONALIZE = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize';
  const mode = (light) => wine.reg(['add', PERSONALIZE, '/v', 'AppsUseLightTheme', '/t', 'REG_DWORD', '/d', light, '/f']);
  t.after(() => wine.reg(['delete', PERSONALIZE, '/v', 'AppsUseLightTheme', '/f']));
  await mode('0');
  const run = startLogged([]);
  t.after(() => run.app.kill());
  await waitFor(() => run.titleBars().length, { what: 'the title bar set' });
  assert.deepEqual(run.titleBars(), ['dark'], 'dark before the window first shows');
  for (const [light, colour] of [['1', 'light'], ['0', 'dark']]) {
    await mode(light);
    assert.equal((await probe('setting-change', 'ImmersiveColorSet')).code, 0);
    await waitFor(() => run.titleBars().at(-1) === colour, { what: `the title bar ${colour}` });
  }
});
