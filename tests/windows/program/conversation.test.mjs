// The Windows program as a whole under Wine, talking with a member in plain
// Chromium: messages both ways, a mention while the window is in the
// background (a balloon and the taskbar's attention), and an attachment
// saved into the Windows Downloads folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { runCleanups, clickTrayIcon, winPath } from '../shell/wine.mjs';
import {
  startWorld, signIn, say, seen, openRoom, mainWindow, mapped, waitFor, shellBuildDir, HOOKED_PROGRAM,
} from './world.mjs';

const cleanups = [];
let world;
let alice;
let app;
let page;
let callLog;
before(async () => {
  world = await startWorld(cleanups, 'conversation');
  alice = await world.member('alice');
  // The program with its log of bridge calls: Wine shows no sign of the
  // taskbar's attention (it makes no urgency hint of FlashWindowEx).
  callLog = join(world.wine.prefix, 'calls.log');
  app = world.start({ exe: HOOKED_PROGRAM, env: { OSTREL_TEST_CALL_LOG: winPath(callLog) } });
  page = (await app.view()).page;
  await signIn(page, 'bruno', world.fixture.members.bruno.password);
});
after(() => runCleanups(cleanups));
const LIMIT = { timeout: 240000 };

test('a message typed in the program reaches the other member, and theirs comes back', LIMIT, async () => {
  await seen(page, 'Bienvenue dans le groupe !');
  await say(page, 'Bonjour depuis Windows');
  await seen(alice.page, 'Bonjour depuis Windows');
  await say(alice.page, 'Bien reçu, Bruno');
  await seen(page, 'Bien reçu, Bruno');
});

// The balloons Wine shows as tooltips of its tray window.
const balloons = async () =>
  (await world.wine.run(join(shellBuildDir(), 'tests', 'ostrel-window-probe.exe'), ['balloons'])).stdout;
const calls = (cmd) => (existsSync(callLog) ? readFileSync(callLog, 'utf8') : '').split('\n').filter(Boolean)
  .map((l) => JSON.parse(l)).filter((e) => e.cmd === cmd);

test('a mention while the window is in the background: a balloon, the taskbar\'s attention, its room on return', LIMIT, async () => {
  const main = await mainWindow(world.wine, app.pid);
  // Another window takes the foreground.
  const other = spawn('xlogo', [], { env: world.wine.env, stdio: 'ignore' });
  cleanups.push(() => other.kill());
  await waitFor(() => page.evaluate(() => !document.hasFocus()), { timeout: 30000, what: 'the page without the focus' });

  await openRoom(alice.page, 'projets');
  await say(alice.page, '@bruno regarde le plan');
  await waitFor(async () => (await balloons()).includes('regarde le plan'), { timeout: 30000, what: 'the balloon' });
  assert.deepEqual(calls('notification.show').map((e) => [e.args.title, e.args.body, e.outcome]),
    [['alice dans #projets', '@bruno regarde le plan', 'ok']]);
  await waitFor(() => calls('window.request_user_attention').length, { what: 'the taskbar attention' });
  assert.deepEqual(calls('window.request_user_attention').map((e) => [e.args.kind, e.outcome]), [['informational', 'ok']]);

  // Back to the program from its icon: the mention's room opens.
  await clickTrayIcon(world.wine, 1);
  await waitFor(() => mapped(world.wine, main), { what: 'the window' });
  await page.waitForFunction(() => document.getElementById('channel-name')?.textContent.includes('projets'),
    null, { timeout: 30000 });
  await seen(page, 'regarde le plan');
  assert.deepEqual(world.relay.violations(), []);
});

test('an attachment from the other member is saved into Downloads under its safe name with its bytes', LIMIT, async () => {
  const bytes = Buffer.from(Array.from({ length: 70_000 }, (_, i) => (i * 7) & 0xff));
  const name = 'compte rendu: mars?.pdf';
  await openRoom(alice.page, 'général');
  await openRoom(page, 'général');
  const stored = world.control.uploads().length;
  await alice.page.setInputFiles('#file', { name, mimeType: 'application/pdf', buffer: bytes });
  await waitFor(() => world.control.uploads().length > stored, { timeout: 30000, what: 'the upload' });
  await alice.page.click('#send');

  await page.waitForSelector(`.file-card:has-text("${name}")`, { timeout: 30000 });
  const downloads = world.downloads();
  // Saved twice: the second save never replaces the first.
  for (const saved of ['compte rendu_ mars_.pdf', 'compte rendu_ mars_ (1).pdf']) {
    await page.click(`.file-card:has-text("${name}")`);
    await waitFor(() => {
      try { return readFileSync(join(downloads, saved)).equals(bytes); } catch { return false; }
    }, { timeout: 30000, what: saved });
  }
  assert.deepEqual(readdirSync(downloads).sort(), ['compte rendu_ mars_ (1).pdf', 'compte rendu_ mars_.pdf']);
  assert.deepEqual(world.relay.violations(), []);
});
