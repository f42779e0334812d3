// The file chooser of the page's file fields: the desktop's chooser in
// French, GTK's own texts included whatever the machine's language; a name
// typed in it (Ctrl+L, then the path) picks that file, and nothing is
// reported on the terminal on the way.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { startTestDesktop, makeHome, launch, findWindow, windowInfo, waitFor, shellPath, runCleanups } from '../support/shell.mjs';

const EXE = shellPath('ostrel-testhooks');

let desktop;
const cleanups = [];
before(async () => ({ desktop } = await startTestDesktop(cleanups)));
after(() => runCleanups(cleanups));

// Starts the program with a file field on its page and opens the chooser
// with a click on it. Returns { app, chooser (its window), reports() }.
async function openChooser(home, env = {}) {
  const script = join(home.dir, 'scenario.js');
  const log = join(home.dir, 'calls.log');
  writeFileSync(script, `const place = () => {
    const input = document.createElement('input');
    input.type = 'file';
    input.style.cssText = 'position:fixed;left:20px;top:20px;width:300px;height:60px';
    const report = (name, value) => window.ostrelNative.invoke('test.report', { name, value }).catch(() => {});
    input.addEventListener('change', () => report('chosen', [...input.files].map((f) => f.name + ' ' + f.size)));
    document.body.append(input);
    report('ready', true);
  };
  if (document.readyState === 'loading') addEventListener('DOMContentLoaded', place); else place();`);
  const app = launch(desktop, { exe: EXE, home, env: { OSTREL_TEST_PAGE_SCRIPT: script, OSTREL_TEST_CALL_LOG: log, ...env } });
  cleanups.push(() => app.kill('SIGKILL'));
  const reports = () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : [])
    .filter((e) => e.cmd === 'test.report').map((e) => e.args);
  const id = await findWindow(desktop, app.pid);
  await waitFor(async () => (await windowInfo(desktop, id)).mapped, { what: 'window shown' });
  await waitFor(() => reports().some((r) => r.name === 'ready'), { what: () => `page ready; ${app.output()}` });
  await desktop.x('xdotool', ['mousemove', '--window', id, '60', '50', 'click', '1']);
  const chooser = await waitFor(async () => (await desktop.x('xdotool', ['search', '--onlyvisible', '--name', '^Choisir un fichier$'])
    .catch(() => '')).trim() || null, { what: () => `the chooser; ${app.output()}` });
  return { app, chooser: chooser.split('\n')[0], reports };
}

test('a file typed into the chooser reaches the page, and GTK reports nothing', { timeout: 120_000 }, async () => {
  const home = makeHome();
  cleanups.push(() => home.remove());
  const file = join(home.dir, 'compte rendu.txt');
  writeFileSync(file, 'contenu');
  const { app, chooser, reports } = await openChooser(home);
  await desktop.x('xdotool', ['windowactivate', '--sync', chooser]).catch(() => {});
  await desktop.x('xdotool', ['key', '--clearmodifiers', 'ctrl+l']);
  await desktop.x('xdotool', ['type', '--delay', '20', file]);
  // The chooser takes Return once it has read the typed folder: pressed
  // again while it is still open.
  const visible = async () => (await desktop.x('xdotool', ['search', '--onlyvisible', '--name', '^Choisir un fichier$'])
    .catch(() => '')).trim() !== '';
  const chosen = await waitFor(async () => {
    const r = reports().find((x) => x.name === 'chosen');
    if (r) return r;
    if (await visible()) await desktop.x('xdotool', ['key', 'Return']);
    return waitFor(() => reports().find((x) => x.name === 'chosen'), { timeout: 1000 }).catch(() => null);
  }, { timeout: 30000, what: () => `the choice; ${app.output()}` });
  assert.deepEqual(chosen.value, ['compte rendu.txt 7']);
  assert.doesNotMatch(app.output(), /Gtk-CRITICAL|Gtk-WARNING/);
  await app.kill();
});

// GTK's texts in the chooser (its places, its columns) are French on a
// machine whose language is another, also where no French locale is
// generated (here none is: only C and C.UTF-8).
test('the chooser speaks French whatever the machine\'s language', { timeout: 120_000 }, async () => {
  const cases = {
    'no locale at all': { LANG: undefined, LC_ALL: undefined, LC_MESSAGES: undefined, LANGUAGE: undefined },
    'an English user': { LANG: 'C.UTF-8', LC_ALL: undefined, LC_MESSAGES: 'en_US.UTF-8', LANGUAGE: 'en_US:en' },
    'a locale not generated': { LANG: undefined, LC_ALL: 'de_DE.UTF-8', LC_MESSAGES: undefined, LANGUAGE: undefined },
  };
  for (const [name, env] of Object.entries(cases)) {
    const home = makeHome();
    cleanups.push(() => home.remove());
    const { app } = await openChooser(home, env);
    const line = await waitFor(() => /ostrel-test: chooser texts \[(.*)\]/.exec(app.output()), { what: () => `${name}: the chooser's texts; ${app.output()}` });
    const texts = line[1].split('|');
    for (const french of ['Récents', 'Autres emplacements', 'Nom', 'Taille']) assert.ok(texts.includes(french), `${name}: ${french} in ${line[1]}`);
    for (const english of ['Recent', 'Other Locations', 'Name', 'Size']) assert.ok(!texts.includes(english), `${name}: ${english} in ${line[1]}`);
    await app.kill();
  }
});
