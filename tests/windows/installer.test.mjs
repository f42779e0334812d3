// The Windows installer under Wine: a normal install, a passive install over
// a running copy (which it ends, then starts the new one with the given
// arguments), the WebView2 runtime check, its pages' texts, and uninstalls
// that leave nothing of the program behind and nothing of the user's.
// The installed program is a stand-in (tests/windows/installer_stand_in.cpp)
// that records its starts and ends; the installers are made from the real
// NSIS script by the same tool as the build's.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, writeFileSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import {
  buildDir, freshPrefix, start, runToEnd, regValue, regKeyExists, regSet, regDelete, waitFor, stopPrefix, userFolder,
} from './support/wine.mjs';
import { installerOf, WEBVIEW2_CLIENT } from './support/updates.mjs';
import { startDesktop } from '../support/shell.mjs';

const UNINSTALL_KEY = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\net.ostrel.client';
const RUN_KEY = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run';
const RUNTIME = { user: `HKCU\\Software\\${WEBVIEW2_CLIENT}`, machine: `HKLM\\SOFTWARE\\WOW6432Node\\${WEBVIEW2_CLIENT}` };
const PROBE = join(buildDir, 'tests', 'ostrel-window-probe.exe');

let desktop;
let env;
let work;
let paths;
const setups = {};

// An installer of a folder holding the stand-in as ostrel.exe, marked `mark`,
// with the files `extra` too.
const makeSetup = (mark, version, extra = []) => installerOf(work, mark, version, {
  'ostrel.exe': join(buildDir, 'tests', 'ostrel-installer-stand-in.exe'),
  'licences/notice.txt': { text: 'licence' },
  ...Object.fromEntries(extra.map((f) => [f, { text: f }])),
}, join(buildDir, 'tools', 'ostrel-close.exe'));

const log = () => (existsSync(paths.log) ? readFileSync(paths.log, 'utf8') : '');
const logLines = (prefix) => log().split('\n').filter((l) => l.startsWith(prefix));

// The WebView2 runtime's registrations: its version for this user and for
// the machine, or none.
async function runtime({ user, machine } = {}) {
  for (const [where, version] of [['user', user], ['machine', machine]]) {
    await regDelete(env, RUNTIME[where]);
    if (version) await regSet(env, RUNTIME[where], 'pv', version);
  }
}

// The texts of the installer's (or uninstaller's) window titled `title`
// and of its visible controls.
const texts = async (title) => (await runToEnd(env, PROBE, ['texts', title])).output.split(/\r?\n/).filter(Boolean);

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'ostrel-installer-'));
  // The first version has a file the second no longer has.
  setups.first = await makeSetup('first', '0.1.0', ['old.txt']);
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
  await runtime({ user: '140.0.3351.48' });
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
  // Start with Windows was switched on from a copy elsewhere (a zip copy
  // that updated itself into the installed folder).
  await regSet(env, RUN_KEY, 'Ostrel', '"C:\\ailleurs\\ostrel.exe" --minimized');

  const { status, output } = await runToEnd(env, setups.second, ['--passive', '--minimized', 'deux mots']);
  assert.equal(status, 0, output);
  assert.equal(await running.exited, 0, 'the running copy ends with status 0');
  assert.equal(logLines('ended').length, 1);

  const [, second] = await waitFor(() => logLines('started').length === 2 && logLines('started'), 'the new copy');
  assert.match(second, /^started \d+\|--minimized\|deux mots$/);
  assert.equal(readFileSync(join(paths.program, 'build.txt'), 'utf8'), 'second');
  assert.equal(await regValue(env, UNINSTALL_KEY, 'DisplayVersion'), '0.2.0');
  // It now starts the updated program.
  assert.equal(await regValue(env, RUN_KEY, 'Ostrel'),
    '"C:\\users\\' + userFolder(env).split('/').pop() + '\\AppData\\Local\\Programs\\Ostrel\\ostrel.exe" --minimized');
});

// The finish page of an install run by hand offers « Lancer Ostrel » (ticked)
// only where the runtime's registration names one the program starts with.
// A passive install follows an update: the program that asked for it has
// just run here, with a runtime it may find where no registration shows,
// so it starts again in any case. A silent install never starts it.
test('the finish page offers the start only with a WebView2 runtime, per user or per machine; an update starts the program in any case', async () => {
  const TITLE = "Installation d'Ostrel";
  await regDelete(env, RUN_KEY, 'Ostrel');
  const cases = [
    ['none', {}, false],
    ['an empty registration', { user: '0.0.0.0' }, false],
    ['too old', { user: '101.0.1185.38' }, false],
    ['the oldest it starts with, for this user', { user: '101.0.1185.39' }, true],
    ['for the machine', { machine: '140.0.3351.48' }, true],
  ];
  const before = logLines('started').length;
  for (const [what, registered, offered] of cases) {
    await runtime(registered);
    const setup = start(env, setups.second);
    await waitFor(async () => (await texts(TITLE)).includes("Bienvenue dans l'installation d'Ostrel"), `${what}: the first page`);
    assert.equal((await runToEnd(env, PROBE, ['click', TITLE, '1'])).status, 0);
    const finish = await waitFor(async () => {
      const now = await texts(TITLE);
      return now.includes("Fin de l'installation d'Ostrel") && now;
    }, `${what}: the last page`);
    assert.equal(finish.includes('Lancer Ostrel'), offered, `${what}: ${finish.join('\n')}`);
    // « Fermer »: the ticked box, where there is one, starts the program.
    assert.equal((await runToEnd(env, PROBE, ['click', TITLE, '1'])).status, 0);
    assert.equal(await setup.exited, 0, what);
  }
  await runtime({});
  assert.equal((await runToEnd(env, setups.second, ['/S'])).status, 0, 'silent');
  assert.equal((await runToEnd(env, setups.second, ['--passive', 'after an update'])).status, 0, 'passive');
  // The last one started: any start of the ones before would have come
  // first (each install ends the copy that runs).
  await waitFor(() => logLines('started').some((l) => l.endsWith('|after an update')), 'the updated program');
  assert.deepEqual(logLines('started').slice(before).map((l) => l.split('|').slice(1).join('|')),
    [...cases.filter(([, , offered]) => offered).map(() => ''), 'after an update']);
  assert.equal(await regValue(env, RUN_KEY, 'Ostrel'), null, 'no start at login made by an install');
  await runtime({ user: '140.0.3351.48' });
});

test('the pages read as French; without the runtime the last one says where to get it and starts nothing', async () => {
  const TITLE = "Installation d'Ostrel";
  await runtime({});
  // A copy runs and takes a moment to end: the progress page shows what
  // the installer does meanwhile.
  writeFileSync(join(paths.local, 'ostrel-stand-in.slow'), '');
  start(env, join(paths.program, 'ostrel.exe'), ['--slow']);
  await waitFor(() => logLines('started').some((l) => l.endsWith('|--slow')), 'the running copy');
  const setup = start(env, setups.second);
  const welcome = await waitFor(async () => {
    const now = await texts(TITLE);
    return now.length && now;
  }, 'the first page');
  assert.equal(welcome[0].trim(), TITLE);
  assert.ok(welcome.includes("Bienvenue dans l'installation d'Ostrel"), welcome.join('\n'));
  assert.equal((await runToEnd(env, PROBE, ['click', TITLE, '1'])).status, 0);
  const seen = new Set();
  const finish = await waitFor(async () => {
    const now = await texts(TITLE);
    now.forEach((t) => seen.add(t));
    return now.includes("Fin de l'installation d'Ostrel") && now;
  }, 'the last page');
  rmSync(join(paths.local, 'ostrel-stand-in.slow'));
  assert.ok(seen.has("Fermeture d'Ostrel…"), [...seen].join('\n'));
  for (const t of seen) assert.doesNotMatch(t, /ostrel-close|de Ostrel/, t);
  const message = finish.find((t) => t.includes('WebView2'));
  assert.match(message, /ne peut pas démarrer.*version 101\.0\.1185\.39.*l'adresse ci-dessous/);
  assert.ok(finish.includes('https://go.microsoft.com/fwlink/p/?LinkId=2124703'), finish.join('\n'));
  assert.ok(!finish.includes('Lancer Ostrel'), 'no « Lancer Ostrel »');
  const starts = logLines('started').length;
  assert.equal((await runToEnd(env, PROBE, ['click', TITLE, '1'])).status, 0);
  assert.equal(await setup.exited, 0);

  // The uninstaller's choices: short names that fit, each with its
  // description, and no space figures.
  await runtime({ user: '140.0.3351.48' });
  const UNTITLE = "Désinstallation d'Ostrel";
  start(env, join(paths.program, 'uninstall.exe'));
  await waitFor(async () => (await texts(UNTITLE)).length, 'the uninstaller');
  assert.equal((await runToEnd(env, PROBE, ['click', UNTITLE, '1'])).status, 0);
  const tree = await waitFor(async () => {
    const out = (await runToEnd(env, PROBE, ['tree', UNTITLE])).output.split(/\r?\n/).filter(Boolean);
    return out.length === 2 && out.map((l) => l.split('\t'));
  }, 'the components');
  assert.deepEqual(tree.map(([name, fits]) => [name, fits]), [['Ostrel', '1'], ['Vos données', '1']]);
  const page = await texts(UNTITLE);
  assert.ok(!page.some((t) => /Espace/.test(t)), page.join('\n'));
  const [x, y] = tree[1][2].split(' ');
  await desktop.x('xdotool', ['mousemove', x, y, 'mousemove_relative', '1', '0']);
  await waitFor(async () => (await texts(UNTITLE)).some((t) => /^Ce qu'Ostrel garde sur cet ordinateur/.test(t)),
    'the description of the user data');
  assert.equal((await runToEnd(env, PROBE, ['click', UNTITLE, '2'])).status, 0);
  await waitFor(async () => !(await texts(UNTITLE)).length, 'the uninstaller closed');

  // Nothing was started by the installer that lacked the runtime.
  assert.equal((await runToEnd(env, setups.second, ['--passive', 'afterwards'])).status, 0);
  await waitFor(() => logLines('started').some((l) => l.endsWith('|afterwards')), 'the next start');
  assert.deepEqual(logLines('started').slice(starts).map((l) => l.split('|')[1]), ['afterwards']);
});

test('uninstalling ends the program and leaves nothing of it behind, the user data unless asked', async () => {
  const exe = `${paths.program.replace(/.*drive_c/, 'C:').replaceAll('/', '\\')}\\ostrel.exe`;
  await regSet(env, RUN_KEY, 'Ostrel', `"${exe}" --minimized`);
  await regSet(env, RUN_KEY, 'Other', '"C:\\other.exe"');
  mkdirSync(paths.data, { recursive: true });
  writeFileSync(join(paths.data, 'kept'), 'x');

  // The uninstaller copies itself out of the folder and goes on from there.
  // The folder goes whole, with the file only the first version had.
  assert.ok(existsSync(join(paths.program, 'old.txt')));
  const { status } = await runToEnd(env, join(paths.program, 'uninstall.exe'), ['/S']);
  assert.equal(status, 0);
  await waitFor(() => !existsSync(paths.program), 'the program folder to go', 60000);
  await waitFor(async () => !(await regKeyExists(env, UNINSTALL_KEY)), 'the uninstall entry to go');
  assert.equal(logLines('ended').length, logLines('started').length, 'every copy started was ended');
  assert.ok(!existsSync(paths.shortcut), 'Start-menu entry');
  assert.equal(await regValue(env, RUN_KEY, 'Ostrel'), null);
  assert.equal(await regValue(env, RUN_KEY, 'Other'), '"C:\\other.exe"', 'another program\'s entry stays');
  assert.ok(existsSync(join(paths.data, 'kept')), 'the user data stays');

  // Asked to, it removes the user data too.
  assert.equal((await runToEnd(env, setups.first, ['/S'])).status, 0);
  assert.equal((await runToEnd(env, join(paths.program, 'uninstall.exe'), ['/S', '--remove-user-data'])).status, 0);
  await waitFor(() => !existsSync(paths.program) && !existsSync(paths.data), 'the program and its data to go');
});

// A folder that was there before the first install is the user's, even
// empty: what they put there, before or since, stays.
test('installed into a folder the user chose, uninstalling leaves what the user put there', async () => {
  const cases = [
    ['that held other things', 'Outils', true],
    ['that was empty, with a file put there since', 'Vide', false],
  ];
  for (const [what, name, before] of cases) {
    const chosen = join(userFolder(env), '..', '..', name);
    mkdirSync(chosen, { recursive: true });
    if (before) writeFileSync(join(chosen, 'notes.txt'), 'mes notes');
    assert.equal((await runToEnd(env, setups.first, ['/S', `/D=C:\\${name}`])).status, 0, what);
    assert.ok(existsSync(join(chosen, 'ostrel.exe')), what);
    if (!before) writeFileSync(join(chosen, 'notes.txt'), 'mes notes');
    assert.equal((await runToEnd(env, join(chosen, 'uninstall.exe'), ['/S'])).status, 0, what);
    // (Its last step: the uninstall entry goes.)
    await waitFor(async () => !(await regKeyExists(env, UNINSTALL_KEY)), `the uninstall to end (${what})`);
    assert.ok(!existsSync(join(chosen, 'ostrel.exe')) && !existsSync(join(chosen, 'uninstall.exe')), what);
    assert.equal(readFileSync(join(chosen, 'notes.txt'), 'utf8'), 'mes notes', what);
  }
});
