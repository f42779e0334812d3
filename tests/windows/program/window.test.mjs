// The Windows program as a whole under Wine, used through its window as
// tools/run-windows.sh shows it (the page drawn there, the mouse and keys
// handed to it): a file chosen in Windows' own chooser, the theme picked
// among its select's options, copy and paste through Windows' clipboard,
// characters no key makes, Alt combinations, the key a typed character
// names, and the window before the page's first picture.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { runCleanups, popupMenu, clickTrayIcon, clickTrayMenuItem } from '../shell/wine.mjs';
import { userFolder } from '../support/wine.mjs';
import { pixel } from '../../support/shell.mjs';
import { startWorld, signIn, visible, mainWindow, waitFor, shellBuildDir, clickInWindow } from './world.mjs';

const cleanups = [];
let world;
let app;
let page;
let main;
before(async () => {
  // A laptop's screen.
  world = await startWorld(cleanups, 'window', { show: true, screen: { width: 1366, height: 768 } });
  app = world.start();
  page = (await app.view()).page;
  // An administrator: the invitation's link is what the page copies.
  await signIn(page, 'alice', world.fixture.members.alice.password);
  main = await mainWindow(world.wine, app.pid);
});
after(() => runCleanups(cleanups));
const LIMIT = { timeout: 240000 };

const x = (args) => world.wine.x('xdotool', args);
const probe = (...args) => world.wine.run(join(shellBuildDir(), 'tests', 'ostrel-window-probe.exe'), args);
const windowsClipboard = async () => (await probe('clipboard')).stdout.replace(/\r?\n$/, '');

// Clicks the middle of an element of the page, in the window.
const click = (selector) => clickInWindow(world.wine, main, page, selector);

const shownWindows = async () => (await x(['search', '--onlyvisible', '--name', '.']).catch(() => ''))
  .split('\n').filter(Boolean);
// Runs `act`, then waits for the window it opens (a dialog).
async function opened(act) {
  const before = await shownWindows();
  await act();
  return waitFor(async () => (await shownWindows()).find((id) => !before.includes(id)),
    { timeout: 30000, what: 'the dialog' });
}

test('the paperclip opens Windows\' file chooser; the file chosen there is attached', LIMIT, async () => {
  const desktop = join(userFolder(world.wine.env), 'Desktop');
  mkdirSync(desktop, { recursive: true });
  writeFileSync(join(desktop, 'compte rendu.txt'), 'le compte rendu de la réunion');
  const stored = world.control.uploads().length;
  const chooser = await opened(() => click('#attach'));
  await x(['windowactivate', '--sync', chooser]).catch(() => {});
  await x(['type', '--delay', '30', 'compte rendu.txt']);
  await x(['key', 'Return']);
  await page.waitForFunction(() => document.getElementById('upload-preview')?.textContent.includes('compte rendu.txt'),
    null, { timeout: 30000 });
  await waitFor(() => world.control.uploads().length > stored, { timeout: 30000, what: 'the upload' });
  await click('#upload-preview button');
});

test('the theme is picked among the select\'s options, which the program shows, with the mouse and the keys', LIMIT, async () => {
  const theme = () => page.evaluate(() => [document.documentElement.dataset.theme, localStorage.getItem('ostrel.theme')]);
  await click('#open-settings');
  await visible(page, '#theme-mode');
  await click('#theme-mode');
  await popupMenu(world.wine, app.pid);
  // « Sombre », the second of three.
  await clickTrayMenuItem(world.wine, app.pid, 1, 3);
  await waitFor(async () => (await theme()).join() === 'dark,dark', { what: 'the dark theme' });
  // The select keeps the focus, and its options open on the current one,
  // as WebView2's list does: F4, then Up and Enter pick the one above
  // « Sombre », the first…
  const picked = async (keys, from) => {
    await popupMenu(world.wine, app.pid);
    await x(['key', ...keys]);
    return waitFor(async () => {
      const now = await page.inputValue('#theme-mode');
      return now !== from && now;
    }, { what: `a pick with ${keys.join(' ')}` });
  };
  await x(['key', 'F4']);
  assert.equal(await picked(['Up', 'Return'], 'dark'), 'auto');
  // …and from there Space, then Down twice and Enter, the third.
  await x(['key', 'space']);
  assert.equal(await picked(['Down', 'Down', 'Return'], 'auto'), 'light');
  await waitFor(async () => (await theme()).join() === 'light,light', { what: 'the light theme' });
});

test('copy and paste go through Windows\' clipboard', LIMIT, async () => {
  // The page's own copy (the clipboard's API) lands on Windows' clipboard.
  if (!(await page.evaluate(() => document.getElementById('settings-dialog').open))) await click('#open-settings');
  await click('#make-invite');
  await page.waitForFunction(() => document.getElementById('invite-url')?.value.includes('invite'), null, { timeout: 30000 });
  const link = await page.inputValue('#invite-url');
  await click('#copy-invite');
  await waitFor(async () => (await windowsClipboard()) === link, { timeout: 30000, what: 'the link on Windows\' clipboard' });

  // What another program put there is what Ctrl+V pastes in the window.
  const text = 'Collé depuis Windows : « ça marche » 😀';
  assert.equal((await probe('clipboard', text)).code, 0);
  await x(['key', 'Escape']);
  await page.waitForFunction(() => !document.getElementById('settings-dialog')?.open);
  await click('#input');
  await page.fill('#input', '');
  await x(['key', 'ctrl+v']);
  await page.waitForFunction((t) => document.getElementById('input').value === t, text, { timeout: 30000 });

  // And what is copied there with the keys goes to Windows' clipboard.
  await page.fill('#input', 'recopié du champ');
  await x(['key', 'ctrl+a', 'ctrl+c']);
  await waitFor(async () => (await windowsClipboard()) === 'recopié du champ', { timeout: 30000, what: 'the copy' });

  // With nothing selected, Ctrl+C and Ctrl+X copy nothing: what another
  // program put on Windows' clipboard stays there. (Copies reach Windows
  // in their order: the next one is the first after them.)
  assert.equal((await probe('clipboard', 'de Windows')).code, 0);
  const view = await app.view();
  const copies = view.copies.length;
  await page.evaluate(() => {
    window.clipboardEvents = 0;
    for (const type of ['copy', 'cut']) document.addEventListener(type, () => window.clipboardEvents++);
    const input = document.getElementById('input');
    input.setSelectionRange(input.value.length, input.value.length);
  });
  await x(['key', 'ctrl+c', 'ctrl+x']);
  await page.waitForFunction(() => window.clipboardEvents === 2, null, { timeout: 30000 });
  await x(['key', 'ctrl+a', 'ctrl+c']);
  await waitFor(() => view.copies.length > copies, { timeout: 30000, what: 'the copy after them' });
  assert.deepEqual(view.copies.slice(copies), ['recopié du champ']);
  assert.equal(await page.inputValue('#input'), 'recopié du champ');
});

test('a character no key makes arrives whole; Alt combinations reach the page; a typed character is its own key', LIMIT, async () => {
  await click('#input');
  await page.fill('#input', '');
  // As Windows types from its emoji panel: one Unicode key per UTF-16
  // unit, a character beyond the BMP in two.
  assert.equal((await probe('type', 'a😀é')).code, 0);
  await page.waitForFunction(() => document.getElementById('input').value === 'a😀é', null, { timeout: 30000 });
  // The window shows the page at its own size, where the mouse finds it:
  // the send button, dark with a text to send, at the page's far right
  // (a point left of its white arrow).
  const send = await page.locator('#send').boundingBox();
  const [sx, sy] = [Math.round(send.x + 6), Math.round(send.y + send.height / 2)];
  await waitFor(async () => (await pixel(world.wine.desktop, main, sx, sy)).every((c) => c < 80),
    { timeout: 30000, what: 'the send button drawn where the page has it' });

  await page.evaluate(() => {
    window.altKeys = [];
    document.addEventListener('keydown', (e) => { if (e.altKey) window.altKeys.push(e.key); });
  });
  await x(['key', 'alt+k']);
  await page.waitForFunction(() => window.altKeys.includes('k'), null, { timeout: 30000 });
  assert.equal(await page.inputValue('#input'), 'a😀é', 'an Alt combination types nothing');

  // A typed character is the key it names, whichever virtual key shares
  // its code (p's is F1's, ( ArrowDown's).
  await page.evaluate(() => {
    window.pressed = [];
    document.addEventListener('keypress', (e) => window.pressed.push(e.key));
  });
  await x(['type', '--delay', '30', 'p(']);
  await page.waitForFunction(() => window.pressed.length === 2, null, { timeout: 30000 });
  assert.deepEqual(await page.evaluate(() => window.pressed), ['p', '(']);
  assert.equal(await page.inputValue('#input'), 'a😀ép(');
  assert.deepEqual(world.relay.violations(), []);
});

// WebView2 shows the default background the program gives it (the page's
// last one, which the program keeps) until the page's first frame: the
// relay's window does too. The pictures held back, the page is there but
// not yet drawn.
test('until the page\'s first picture the window shows the page\'s last background', LIMIT, async (t) => {
  // The page's own dark background, kept by the program.
  await page.evaluate(() => {
    const select = document.getElementById('theme-mode');
    select.value = 'dark';
    select.dispatchEvent(new Event('change', { bubbles: true }));
  });
  const colour = await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark' &&
    document.querySelector('meta[name="theme-color"]')?.content).then((h) => h.jsonValue());
  const kept = join(userFolder(world.wine.env), 'AppData', 'Local', 'net.ostrel.client', 'page-background');
  await waitFor(() => existsSync(kept) && readFileSync(kept, 'utf8') === colour, { what: `the kept ${colour}` });
  const rgb = [1, 3, 5].map((i) => parseInt(colour.slice(i, i + 2), 16)).join();
  assert.notEqual(rgb, '255,255,255');
  // « Quitter Ostrel »: every reference given back.
  await clickTrayIcon(world.wine, 3);
  await clickTrayMenuItem(world.wine, app.pid, 1);
  assert.equal(await app.exited, 0);
  app.releasedAll();

  world.relay.holdPictures(true);
  t.after(() => world.relay.holdPictures(false));
  const again = world.start();
  await visible((await again.view()).page, '#app');
  const id = await mainWindow(world.wine, again.pid);
  await waitFor(async () => (await pixel(world.wine.desktop, id, 40, 40)).join() === rgb,
    { timeout: 30000, what: `the window in ${colour} before the page's first picture` });
  world.relay.holdPictures(false);
  await clickTrayIcon(world.wine, 3);
  await clickTrayMenuItem(world.wine, again.pid, 1);
  assert.equal(await again.exited, 0);
  again.releasedAll();
});
