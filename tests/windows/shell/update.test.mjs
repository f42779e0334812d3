// Updates under Wine against a local plain-http update server (allowed in
// the test build only) with real minisign signatures: a good update starts
// the installer in passive mode with the program's arguments and the
// program ends with 0; a tampered file, another key or a damaged trusted
// comment is refused and nothing is started.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, existsSync, rmSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  startWine, testExe, winPath, runCalls, outcomes, waitFor, sleep, windowsBuildDir, mainWindow, runCleanups,
} from './wine.mjs';
import { userFolder } from '../support/wine.mjs';
import { newKey, sign, updateServer, installerOf } from '../support/updates.mjs';

const cleanups = [];
let wine;
let dir;
let installer;
before(async () => {
  wine = await startWine(cleanups, 'update');
  dir = mkdtempSync(join(tmpdir(), 'ostrel-win-update-'));
  cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
  installer = readFileSync(testExe('ostrel-test-installer.exe'));
});
after(() => runCleanups(cleanups));
const LIMIT = { timeout: 180000 };

let keys = 0;
const freshKey = () => newKey(join(dir, `key-${keys++}`));

let runs = 0;
// Runs the program with `args`, then the driver's `first` lines, then an
// update check and install.
function update(t, endpoint, pubkey, { args = ['--minimized', 'un argument'], first = [], ...options } = {}) {
  const record = join(dir, `installer-${runs++}.txt`);
  const calls = [
    ...first,
    { cmd: 'updater.check' },
    { cmd: 'updater.download_and_install', args: { id: '1' }, channel: 4 },
  ];
  return runCalls(wine, t, dir, calls, {
    keep: true,
    ...options,
    args,
    env: {
      OSTREL_TEST_UPDATE_ENDPOINT: endpoint, OSTREL_TEST_UPDATE_PUBKEY: pubkey,
      OSTREL_TEST_INSTALLER_LOG: winPath(record),
    },
  }).then((r) => ({ ...r, record }));
}

test('a signed update is downloaded with progress, verified and started in passive mode; the program ends with 0', LIMIT, async (t) => {
  const key = await freshKey();
  const { endpoint } = await updateServer(cleanups, await sign(key, installer), installer);
  const { app, entries, record } = await update(t, endpoint, key.pubkey);
  const [offer] = outcomes(entries, 'updater.check');
  assert.equal(offer.version, '9.0.0');
  assert.equal(offer.currentVersion, '0.1.0');
  const events = entries.filter((e) => e.channel === 4).map((e) => e.event);
  assert.deepEqual(events[0], { event: 'Started', data: { contentLength: installer.length } });
  assert.equal(events.filter((e) => e.event === 'Progress').reduce((n, e) => n + e.data.chunkLength, 0), installer.length);
  assert.deepEqual(events.at(-1), { event: 'Finished' });
  assert.equal(await app.exited, 0);
  await waitFor(() => existsSync(record), { what: 'the installer started' });
  assert.deepEqual(readFileSync(record, 'utf8').split('\n').filter(Boolean), ['--passive', '--minimized', 'un argument']);
});

test('the installer is told to start the program with its window as it is at the update', LIMIT, async (t) => {
  const key = await freshKey();
  const { endpoint } = await updateServer(cleanups, await sign(key, installer), installer);
  const cases = [
    ['started at login, opened since', ['--minimized', 'un argument'], [{ window: 'show' }], ['un argument']],
    ['started from the menu, closed since', ['un argument'], [{ window: 'close' }], ['un argument', '--minimized']],
    ['started from the menu and shown', ['--Minimized'], [], ['--Minimized']],
  ];
  for (const [what, args, first, next] of cases) {
    const { app, record } = await update(t, endpoint, key.pubkey, { args, first });
    assert.equal(await app.exited, 0, what);
    await waitFor(() => existsSync(record), { what: 'the installer started' });
    assert.deepEqual(readFileSync(record, 'utf8').split('\n').filter(Boolean), ['--passive', ...next], what);
  }
});

test('a tampered installer, another key, a damaged trusted comment or a file that cannot run fails and nothing starts', LIMIT, async (t) => {
  const key = await freshKey();
  const other = await freshKey();
  const good = await sign(key, installer);
  const tampered = Buffer.from(installer);
  tampered[tampered.length - 10] ^= 1;
  const notAProgram = Buffer.from('signed, but not a program');
  const cases = [
    ['tampered file', good, tampered, key.pubkey, /does not verify/],
    ['another key', await sign(other, installer), installer, key.pubkey, /does not verify/],
    ['damaged trusted comment', good.replace('trusted comment: ostrel 9.0.0', 'trusted comment: ostrel 9.9.9'),
      installer, key.pubkey, /does not verify/],
    ['installer that cannot start', await sign(key, notAProgram), notAProgram, key.pubkey, /installer cannot start/],
  ];
  for (const [what, signature, served, pubkey, why] of cases) {
    const { endpoint } = await updateServer(cleanups, signature, served);
    const { app, entries, record } = await update(t, endpoint, pubkey);
    const install = entries.find((e) => e.cmd === 'updater.download_and_install');
    assert.equal(install?.outcome, 'error', what);
    assert.match(install.error, why, what);
    assert.ok(app.alive(), `${what}: the program goes on`);
    await sleep(500);
    assert.equal(existsSync(record), false, `${what}: nothing started`);
    // The program still holds the instance marker: a new start hands over.
    const again = await wine.run(testExe('ostrel-testhooks.exe'), [], { timeout: 20000 });
    assert.equal(again.code, 0, `${what}: a later start hands over`);
    app.kill();
    await app.exited;
  }
});

test('with the real installer, the running program is replaced and the new version starts with its arguments', LIMIT, async (t) => {
  const closeHelper = join(windowsBuildDir(), 'tools', 'ostrel-close.exe');
  // Two installers of the test build, told apart by a file beside it.
  const setups = {};
  for (const [mark, version] of [['first', '0.1.0'], ['second', '0.2.0']]) {
    setups[mark] = await installerOf(dir, mark, version, { 'ostrel.exe': testExe('ostrel-testhooks.exe') }, closeHelper);
  }
  // (No WebView2 runtime is registered where the installer could see it:
  // the program that asks for an update comes back all the same.)
  assert.equal((await wine.run(setups.first, ['/S'])).code, 0);
  const installed = join(userFolder(wine.env), 'AppData', 'Local', 'Programs', 'Ostrel');
  const key = await freshKey();
  const second = readFileSync(setups.second);
  const { endpoint } = await updateServer(cleanups, await sign(key, second), second);

  const { app, log } = await update(t, endpoint, key.pubkey, { exe: join(installed, 'ostrel.exe') });
  assert.equal(await app.exited, 0);
  // The installer replaced the program and started it with the same
  // arguments; the new process writes to the same log.
  const started = await waitFor(() => {
    const lines = readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)).filter((e) => e.started);
    return lines.length === 2 && lines.map((e) => e.started);
  }, { timeout: 120000, what: 'the new version started' });
  assert.deepEqual(started[1].slice(1), ['--minimized', 'un argument']);
  assert.match(started[1][0], /\\Programs\\Ostrel\\ostrel\.exe$/i);
  assert.equal(readFileSync(join(installed, 'build.txt'), 'utf8'), 'second');
  // The new version removes the installers updates downloaded (this one's,
  // once it has ended, and those of the tests before).
  const leftovers = () => readdirSync(userFolder(wine.env), { recursive: true }).filter((p) => /ostrel-update-/.test(p));
  await waitFor(() => leftovers().length === 0, { timeout: 120000, what: 'the downloaded installers removed' });

  // An installer run by hand over the running program (hidden in the
  // notification area) asks it to close as Windows does for an update: it
  // ends with 0 and the installer goes on.
  await wine.stopPrograms();
  const running = wine.start(join(installed, 'ostrel.exe'), ['--minimized']);
  await mainWindow(wine, running.pid);
  // (Its end, not the end of its output: the program it starts inherits that.)
  const again = wine.start(setups.first, ['--passive']);
  assert.equal(await again.exited, 0);
  assert.equal(await running.exited, 0);
  assert.equal(readFileSync(join(installed, 'build.txt'), 'utf8'), 'first');
  await wine.stopPrograms();
});
