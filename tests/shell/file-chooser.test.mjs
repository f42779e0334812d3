// The file chooser of the page's file fields: the desktop's chooser in
// French; a name typed in it (Ctrl+L, then the path) picks that file, and
// nothing is reported on the terminal on the way.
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

test('a file typed into the chooser reaches the page, and GTK reports nothing', { timeout: 120_000 }, async () => {
  const home = makeHome();
  cleanups.push(() => home.remove());
  const file = join(home.dir, 'compte rendu.txt');
  writeFileSync(file, 'contenu');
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
  const app = launch(desktop, { exe: EXE, home, env: { OSTREL_TEST_PAGE_SCRIPT: script, OSTREL_TEST_CALL_LOG: log } });
  cleanups.push(() => app.kill('SIGKILL'));
  const reports = () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : [])
    .filter((e) => e.cmd === 'test.report').map((e) => e.args);
  const id = await findWindow(desktop, app.pid);
  await waitFor(async () => (await windowInfo(desktop, id)).mapped, { what: 'window shown' });
  await waitFor(() => reports().some((r) => r.name === 'ready'), { what: `page ready; ${app.output()}` });

  await desktop.x('xdotool', ['mousemove', '--window', id, '60', '50', 'click', '1']);
  const chooser = await waitFor(async () => (await desktop.x('xdotool', ['search', '--onlyvisible', '--name', '^Choisir un fichier$'])
    .catch(() => '')).trim() || null, { what: `the chooser; ${app.output()}` });
  await desktop.x('xdotool', ['windowactivate', '--sync', chooser.split('\n')[0]]).catch(() => {});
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
  }, { timeout: 30000, what: `the choice; ${app.output()}` });
  assert.deepEqual(chosen.value, ['compte rendu.txt 7']);
  assert.doesNotMatch(app.output(), /Gtk-CRITICAL|Gtk-WARNING/);
  await app.kill();
});
