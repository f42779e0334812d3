// The Windows installer under Wine: a normal install, a passive install over
// a running copy (which it ends, then starts the new one with the given
// arguments) and an uninstall that leaves nothing of the program behind.
// The installed program is a stand-in (tests/windows/installer_stand_in.cpp)
// that records its starts and ends; the installers are made from the real
// NSIS script by the same tool as the build's.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { mkdirSync, mkdtempSync, copyFileSync, writeFileSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import {
  buildDir, freshPrefix, start, runToEnd, regValue, regKeyExists, regSet, waitFor, stopPrefix, userFolder,
} from './support/wine.mjs';
import { startDesktop } from '../support/shell.mjs';

const root = new URL('../..', import.meta.url).pathname;
const UNINSTALL_KEY = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\net.ostrel.client';
const RUN_KEY = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run';

let desktop;
let env;
let work;
let paths;
const setups = {};

// An installer of a folder holding the stand-in as ostrel.exe, marked `mark`.
async function makeSetup(mark, version) {
  const folder = join(work, `folder-${mark}`);
  mkdirSync(join(folder, 'licences'), { recursive: true });
  copyFileSync(join(buildDir, 'tests', 'ostrel-installer-stand-in.exe'), join(folder, 'ostrel.exe'));
  writeFileSync(join(folder, 'build.txt'), mark);
  writeFileSync(join(folder, 'licences', 'notice.txt'), 'licence');
  const out = join(work, `setup-${mark}.exe`);
  await promisify(execFile)(join(root, 'tools/windows/make-installer.sh'),
    [folder, out, version, join(buildDir, 'tools', 'ostrel-close.exe')]);
  return out;
}

const log = () => (existsSync(paths.log) ? readFileSync(paths.log, 'utf8') : '');
const logLines = (prefix) => log().split('\n').filter((l) => l.startsWith(prefix));

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'ostrel-installer-'));
  setups.first = await makeSetup('first', '0.1.0');
  setups.second = await makeSetup('second', '0.2.0');
  // A passive install shows its progress: a display of its own.
  desktop = await startDesktop({ windowManager: false });
  env = await freshPrefix(join(buildDir, 'wine', 'installer'), desktop.env);
  const user = userFolder(env);
  const local = join(user, 'AppData', 'Local');
  paths = {
    local,
    program: join(local, 'Programs', 'Ostrel'),
    shortcut: join(user, 'AppData', 'Roaming', 'Microsoft', 'Windows', 'Start Menu', 'Programs', 'Ostrel.lnk'),
    log: join(local, 'ostrel-stand-in.log'),
    data: join(local, 'net.ostrel.client'),
  };
});

after(async () => {
  if (env) await stopPrefix(env);
  if (desktop) await desktop.close();
  rmSync(work, { recursive: true, force: true });
});

test('a normal install puts the program, a Start-menu entry and an uninstall entry in place', async () => {
  const { status, output } = await runToEnd(env, setups.first, ['/S']);
  assert.equal(status, 0, output);
  for (const f of ['ostrel.exe', 'uninstall.exe', 'build.txt', 'licences/notice.txt']) {
    assert.ok(existsSync(join(paths.program, f)), f);
  }
  assert.ok(existsSync(paths.shortcut), 'Start-menu entry');
  assert.equal(await regValue(env, UNINSTALL_KEY, 'DisplayName'), 'Ostrel');
  assert.equal(await regValue(env, UNINSTALL_KEY, 'DisplayVersion'), '0.1.0');
  assert.match(await regValue(env, UNINSTALL_KEY, 'UninstallString'), /Programs\\Ostrel\\uninstall\.exe"$/);
  assert.equal(logLines('started').length, 0, 'a silent install starts nothing');
});

test('a passive install ends the running copy, replaces it and starts the new one with the arguments', async () => {
  const running = start(env, join(paths.program, 'ostrel.exe'), ['--first']);
  const [first] = await waitFor(() => logLines('started').length === 1 && logLines('started'), 'the first copy');
  assert.match(first, /^started \d+\|--first$/);

  const { status, output } = await runToEnd(env, setups.second, ['--passive', '--minimized', 'deux mots']);
  assert.equal(status, 0, output);
  assert.equal(await running.exited, 0, 'the running copy ends with status 0');
  assert.equal(logLines('ended').length, 1);

  const [, second] = await waitFor(() => logLines('started').length === 2 && logLines('started'), 'the new copy');
  assert.match(second, /^started \d+\|--minimized\|deux mots$/);
  assert.equal(readFileSync(join(paths.program, 'build.txt'), 'utf8'), 'second');
  assert.equal(await regValue(env, UNINSTALL_KEY, 'DisplayVersion'), '0.2.0');
});

test('uninstalling ends the program and leaves nothing of it behind, the user data unless asked', async () => {
  const exe = `${paths.program.replace(/.*drive_c/, 'C:').replaceAll('/', '\\')}\\ostrel.exe`;
  await regSet(env, RUN_KEY, 'Ostrel', `"${exe}" --minimized`);
  await regSet(env, RUN_KEY, 'Other', '"C:\\other.exe"');
  mkdirSync(paths.data, { recursive: true });
  writeFileSync(join(paths.data, 'kept'), 'x');

  // The uninstaller copies itself out of the folder and goes on from there.
  const { status } = await runToEnd(env, join(paths.program, 'uninstall.exe'), ['/S']);
  assert.equal(status, 0);
  await waitFor(() => !existsSync(paths.program), 'the program folder to go', 60000);
  await waitFor(async () => !(await regKeyExists(env, UNINSTALL_KEY)), 'the uninstall entry to go');
  assert.equal(logLines('ended').length, 2, 'the copy started by the passive install was ended');
  assert.ok(!existsSync(paths.shortcut), 'Start-menu entry');
  assert.equal(await regValue(env, RUN_KEY, 'Ostrel'), null);
  assert.equal(await regValue(env, RUN_KEY, 'Other'), '"C:\\other.exe"', 'another program\'s entry stays');
  assert.ok(existsSync(join(paths.data, 'kept')), 'the user data stays');

  // Asked to, it removes the user data too.
  assert.equal((await runToEnd(env, setups.first, ['/S'])).status, 0);
  assert.equal((await runToEnd(env, join(paths.program, 'uninstall.exe'), ['/S', '--remove-user-data'])).status, 0);
  await waitFor(() => !existsSync(paths.program) && !existsSync(paths.data), 'the program and its data to go');
});
