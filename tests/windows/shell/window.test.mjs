// The window `main` and the notification-area icon under Wine: the window
// opens centred at 1200×800 and no smaller than 380×520, closing hides it,
// the icon (in Wine's own tray window) reveals it with a left click, and
// its menu's second item ends the program with 0.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startWine, testExe, mainWindow, mapped, waitFor, windowInfo, closeWindow, clickTrayIcon, popupMenu, trayWindow, sleep,
  runCleanups,
} from './wine.mjs';

const cleanups = [];
let wine;
before(async () => { wine = await startWine(cleanups, 'window'); });
after(() => runCleanups(cleanups));
const LIMIT = { timeout: 180000 };
const program = testExe('ostrel-testhooks.exe');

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
  const app = wine.start(program, ['--minimized']);
  t.after(() => app.kill());
  const id = await mainWindow(wine, app.pid);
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
