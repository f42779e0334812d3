// The Windows program as a whole under Wine, its page drawn in its window
// and used through it as tools/run-windows.sh shows it: signing in with the
// window's mouse and keys, start with Windows from the settings box, links
// clicked in the window, and an update from a local update server signed
// with a real minisign key, through the page's prompt and the real
// installer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { runCleanups, clickTrayIcon, clickTrayMenuItem, winPath } from '../shell/wine.mjs';
import { userFolder } from '../support/wine.mjs';
import { newKey, sign, updateServer, installerOf } from '../support/updates.mjs';
import { pixel } from '../../support/shell.mjs';
import {
  startWorld, signIn, visible, mainWindow, mapped, waitFor, runValue, shellBuildDir, clickInWindow, PROGRAM, HOOKED_PROGRAM,
  RUN_KEY,
} from './world.mjs';

const STARTUP_APPROVED_KEY = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run';

const cleanups = [];
let world;
before(async () => { world = await startWorld(cleanups, 'desktop', { show: true }); });
after(() => runCleanups(cleanups));
const LIMIT = { timeout: 300000 };

// « Quitter Ostrel » from the tray menu.
async function quit(app) {
  await clickTrayIcon(world.wine, 3);
  await clickTrayMenuItem(world.wine, app.pid, 1);
  assert.equal(await app.exited, 0);
  app.releasedAll();
}

async function settingsBox(page) {
  await page.click('#open-settings');
  await visible(page, '#autostart');
  return page.isChecked('#autostart');
}

// Signs in with the window's mouse and keys; the window shows the page.
async function signInThroughWindow(app, page, username, password) {
  const id = await mainWindow(world.wine, app.pid);
  await visible(page, '#login-form');
  // The dark button, as the page draws it, in the window (a point away
  // from its text).
  const button = await page.locator('#login-form button[type=submit]').boundingBox();
  const [bx, by] = [Math.round(button.x + 8), Math.round(button.y + button.height / 2)];
  await waitFor(async () => (await pixel(world.wine.desktop, id, bx, by)).every((c) => c < 60),
    { what: 'the page drawn in the window' });
  await clickInWindow(world.wine, id, page, '#login-form [name=username]', { dx: 8 });
  await page.waitForFunction(() => document.activeElement?.name === 'username');
  await world.wine.x('xdotool', ['type', '--delay', '20', username]);
  await world.wine.x('xdotool', ['key', 'Tab']);
  await world.wine.x('xdotool', ['type', '--delay', '20', password]);
  await world.wine.x('xdotool', ['key', 'Return']);
  await visible(page, '#app');
}

test('the settings box for starting with Windows writes and removes the Run value and shows what the registry holds', LIMIT, async () => {
  const entry = `"${winPath(PROGRAM)}" --minimized`;
  const app = world.start();
  const page = (await app.view()).page;
  await signInThroughWindow(app, page, 'bruno', world.fixture.members.bruno.password);
  // The first run switches it on without asking.
  await waitFor(async () => (await runValue(world)) === entry, { what: 'the Run value' });
  assert.equal(await settingsBox(page), true);
  await page.uncheck('#autostart');
  await waitFor(async () => (await runValue(world)) === null, { what: 'the Run value removed' });
  assert.equal(await page.isChecked('#autostart'), false);
  await page.check('#autostart');
  await waitFor(async () => (await runValue(world)) === entry, { what: 'the Run value back' });

  // Switched off in Windows' own start-up settings while the program runs:
  // the settings, opened again, show it off.
  await page.evaluate(() => document.getElementById('settings-dialog').close());
  await world.wine.reg(['add', STARTUP_APPROVED_KEY, '/v', 'Ostrel', '/t', 'REG_BINARY', '/d', '030000000000000000000000', '/f']);
  await page.click('#open-settings');
  await page.waitForFunction(() => !document.getElementById('autostart').checked);
  assert.equal(await runValue(world), entry, 'the value stays, switched off');

  // Taken out of the registry meanwhile: the next start shows it off and
  // leaves it off.
  await quit(app);
  await world.wine.reg(['delete', RUN_KEY, '/v', 'Ostrel', '/f']);
  const again = world.start();
  const next = (await again.view()).page;
  await visible(next, '#app');
  assert.equal(await settingsBox(next), false);
  assert.equal(await runValue(world), null);
  await quit(again);
  assert.deepEqual(world.relay.violations(), []);
});

test('a link opens in the browser with a click, a middle click or Ctrl+click, and no window', LIMIT, async () => {
  // Wine hands http(s) addresses to the programs its WineBrowser key
  // lists: here a script that records them.
  const record = join(world.wine.prefix, 'browser.log');
  const browser = join(world.wine.prefix, 'browser.sh');
  writeFileSync(browser, `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a" >> '${record}'; done\n`);
  chmodSync(browser, 0o755);
  await world.wine.reg(['add', 'HKCU\\Software\\Wine\\WineBrowser', '/v', 'Browsers', '/d', browser, '/f']);
  const opened = () => (existsSync(record) ? readFileSync(record, 'utf8').split('\n').filter(Boolean) : []);

  const app = world.start();
  const page = (await app.view()).page;
  const popups = [];
  page.context().on('page', (p) => popups.push(p.url()));
  const id = await mainWindow(world.wine, app.pid);
  // A link as messages carry them (a new window's target), over the page.
  await page.waitForSelector('#app:visible, #login-form:visible', { timeout: 60000 });
  await page.evaluate(() => {
    const a = Object.assign(document.createElement('a'),
      { id: 'a-link', href: 'https://example.org/lien?x=1', target: '_blank', textContent: 'un lien' });
    a.style.cssText = 'position: fixed; left: 20px; top: 20px; z-index: 99999; font-size: 24px';
    document.body.append(a);
  });
  for (const [button, modifier] of [[2], [1], [1, 'ctrl']]) {
    const before = opened().length;
    await clickInWindow(world.wine, id, page, '#a-link', { dx: 10, button, hold: modifier });
    await waitFor(() => opened().length === before + 1, { what: `the browser after button ${button} ${modifier ?? ''}` });
  }
  assert.deepEqual(opened(), Array(3).fill('https://example.org/lien?x=1'));
  assert.deepEqual(popups, [], 'no window asked for');
  await quit(app);
});

// An installer of a build folder of the program with its hooks, told
// apart by a file beside it.
const installer = (dir, mark, version) => installerOf(dir, mark, version, {
  'ostrel.exe': HOOKED_PROGRAM, 'WebView2Loader.dll': join(shellBuildDir(), 'WebView2Loader.dll'),
}, join(shellBuildDir(), 'tools', 'ostrel-close.exe'));

test('an update: the page\'s prompt, the download, the real installer in passive mode, the new program back, shown and signed in', LIMIT, async () => {
  const dir = join(world.wine.prefix, 'update');
  mkdirSync(dir);
  const key = await newKey(join(dir, 'key'));
  const [first, second] = [await installer(dir, 'first', '0.1.0'), await installer(dir, 'second', '0.2.0')];
  const served = readFileSync(second);
  const updates = await updateServer(cleanups, await sign(key, served), served, { offer: false });
  // No runtime registered where the installer looks: the program finds its
  // own through the environment (as it may find another channel's, or one
  // a policy names), and the update brings it back all the same.
  assert.equal((await world.wine.run(first, ['/S'])).code, 0);
  const installed = join(userFolder(world.wine.env), 'AppData', 'Local', 'Programs', 'Ostrel');
  const calls = join(dir, 'calls.log');
  const env = {
    OSTREL_TEST_UPDATE_ENDPOINT: updates.endpoint,
    OSTREL_TEST_UPDATE_PUBKEY: key.pubkey,
    OSTREL_TEST_CALL_LOG: winPath(calls),
  };

  // Signed in (the same Windows user's data as the program before) while
  // no update is offered.
  const app = world.start({ exe: join(installed, 'ostrel.exe'), env });
  const before = (await app.view()).page;
  await before.waitForSelector('#app:visible, #login-form:visible', { timeout: 60000 });
  if (await before.isVisible('#login-form')) await signIn(before, 'bruno', world.fixture.members.bruno.password);
  await quit(app);

  updates.state.offer = true;
  const old = world.start({ exe: join(installed, 'ostrel.exe'), env });
  const page = (await old.view()).page;
  await visible(page, '#confirm-dialog');
  assert.equal(await page.textContent('#confirm-text'),
    'Une nouvelle version de Ostrel est prête (9.0.0). L’installer maintenant ? L’appli redémarre toute seule.');
  await page.click('#confirm-ok');
  assert.equal(await old.exited, 0);
  old.releasedAll();
  // The call did not return: the page started no program of its own
  // beside the installer's.
  const logged = readFileSync(calls, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
  assert.deepEqual(logged.filter((e) => e.cmd === 'updater.download_and_install').map((e) => e.outcome), ['ending']);
  assert.deepEqual(logged.filter((e) => e.cmd === 'process.restart'), []);

  // The installer replaced the program and started it again: a new web
  // view, on the same data, signed in; its window shown.
  const view = await world.relay.view(old.environment + 1, { timeout: 120000 });
  await visible(view.page, '#app');
  assert.equal(readFileSync(join(installed, 'build.txt'), 'utf8'), 'second');
  await waitFor(async () => {
    const ids = (await world.wine.x('xdotool', ['search', '--onlyvisible', '--name', '^Ostrel$']).catch(() => ''))
      .split('\n').filter(Boolean);
    return ids.length > 0;
  }, { timeout: 60000, what: 'the new program\'s window' });
  assert.deepEqual(world.relay.violations(), []);
});
