// The Windows program as a whole under Wine, its page drawn in its window
// and used through it as tools/run-windows.sh shows it: signing in with the
// window's mouse and keys, start with Windows from the settings box, and an
// update from a local update server signed with a real minisign key,
// through the page's prompt and the real installer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { createServer } from 'node:http';
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { runCleanups, clickTrayIcon, clickTrayMenuItem, winPath } from '../shell/wine.mjs';
import { userFolder } from '../support/wine.mjs';
import { ROOT, pixel } from '../../support/shell.mjs';
import {
  startWorld, signIn, visible, mainWindow, mapped, waitFor, runValue, shellBuildDir, PROGRAM, HOOKED_PROGRAM, RUN_KEY,
} from './world.mjs';

const exec = promisify(execFile);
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
  // A point inside an element, away from its text.
  const at = async (selector) => {
    const box = await page.locator(selector).boundingBox();
    return [Math.round(box.x + 8), Math.round(box.y + box.height / 2)];
  };
  const [bx, by] = await at('#login-form button[type=submit]');
  // The dark button, as the page draws it, in the window.
  await waitFor(async () => (await pixel(world.wine.desktop, id, bx, by)).every((c) => c < 60),
    { what: 'the page drawn in the window' });
  const [x, y] = await at('#login-form [name=username]');
  await world.wine.x('xdotool', ['windowactivate', '--sync', id]).catch(() => {});
  await world.wine.x('xdotool', ['mousemove', '--window', id, String(x), String(y), 'click', '1']);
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

// A minisign key of the test's own and the installer of a build folder of
// the program with its hooks, told apart by a file beside it.
async function installerOf(dir, mark, version) {
  const folder = join(dir, `program-${mark}`);
  mkdirSync(folder, { recursive: true });
  copyFileSync(HOOKED_PROGRAM, join(folder, 'ostrel.exe'));
  copyFileSync(join(shellBuildDir(), 'WebView2Loader.dll'), join(folder, 'WebView2Loader.dll'));
  writeFileSync(join(folder, 'build.txt'), mark);
  const setup = join(dir, `setup-${mark}.exe`);
  await exec(join(ROOT, 'tools/windows/make-installer.sh'),
    [folder, setup, version, join(shellBuildDir(), 'tools', 'ostrel-close.exe')]);
  return setup;
}

// Serves the manifest once `offer` is set, and the installer it names.
async function updateServer(installer, signature) {
  const state = { offer: false };
  const server = createServer((req, res) => {
    const { port } = server.address();
    if (req.url === '/app/latest.json' && state.offer) {
      res.setHeader('content-type', 'application/json');
      res.end(JSON.stringify({
        version: '9.0.0', notes: 'Nouveautés', pub_date: '2026-12-01T00:00:00Z',
        platforms: { 'windows-x86_64': {
          url: `http://127.0.0.1:${port}/dl/ostrel-setup.exe`, signature: Buffer.from(signature).toString('base64'),
        } },
      }));
    } else if (req.url === '/dl/ostrel-setup.exe' && state.offer) {
      res.setHeader('content-length', String(installer.length));
      res.end(installer);
    } else {
      res.statusCode = 404;
      res.end();
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  cleanups.push(() => new Promise((r) => server.close(r)));
  return { state, endpoint: `http://127.0.0.1:${server.address().port}/app/latest.json` };
}

test('an update: the page\'s prompt, the download, the real installer in passive mode, the new program back, shown and signed in', LIMIT, async () => {
  const dir = join(world.wine.prefix, 'update');
  mkdirSync(dir);
  await exec('minisign', ['-G', '-W', '-p', join(dir, 'key.pub'), '-s', join(dir, 'key.sec')]);
  const [first, second] = [await installerOf(dir, 'first', '0.1.0'), await installerOf(dir, 'second', '0.2.0')];
  await exec('minisign', ['-S', '-s', join(dir, 'key.sec'), '-m', second, '-t', 'ostrel 9.0.0']);
  const updates = await updateServer(readFileSync(second), readFileSync(`${second}.minisig`, 'utf8'));
  // The WebView2 runtime the installer looks for before it starts the
  // program, as the runtime's own setup registers it.
  await world.wine.reg(['add', 'HKCU\\Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}',
    '/v', 'pv', '/d', '140.0.3351.48', '/f']);
  assert.equal((await world.wine.run(first, ['/S'])).code, 0);
  const installed = join(userFolder(world.wine.env), 'AppData', 'Local', 'Programs', 'Ostrel');
  const calls = join(dir, 'calls.log');
  const env = {
    OSTREL_TEST_UPDATE_ENDPOINT: updates.endpoint,
    OSTREL_TEST_UPDATE_PUBKEY: readFileSync(join(dir, 'key.pub')).toString('base64'),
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
