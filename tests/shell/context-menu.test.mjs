// The web engine's own context menu stays out of the program's window: a
// right click on empty space, a picture or a link opens nothing; in a text
// field only the editing items show, in French.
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

const EDITING = ['Couper', 'Copier', 'Coller', 'Tout sélectionner'];

test('a right click offers the editing items in text fields and nothing elsewhere', { timeout: 120_000 }, async () => {
  const home = makeHome();
  cleanups.push(() => home.remove());
  const script = join(home.dir, 'scenario.js');
  const log = join(home.dir, 'calls.log');
  // Elements at known places of the window: a field with a selected word,
  // an empty field, a picture and a link; the rest is empty space.
  writeFileSync(script, `const place = () => {
    const at = (el, x, y) => { el.style.cssText = 'position:fixed;left:' + x + 'px;top:' + y + 'px;width:200px;height:60px;margin:0'; document.body.append(el); return el; };
    const full = at(document.createElement('textarea'), 20, 20);
    full.value = 'bonjour tout le monde';
    at(document.createElement('input'), 20, 120);
    const img = at(document.createElement('img'), 20, 220);
    img.src = '/icons/icon-192.png';
    const a = at(document.createElement('a'), 20, 320);
    a.href = 'https://example.org/';
    a.textContent = 'un lien';
    full.focus();
    full.select();
    window.ostrelNative.invoke('test.report', { name: 'ready' }).catch(() => {});
  };
  if (document.readyState === 'loading') addEventListener('DOMContentLoaded', place); else place();`);
  const app = launch(desktop, { exe: EXE, home, env: { OSTREL_TEST_PAGE_SCRIPT: script, OSTREL_TEST_CALL_LOG: log } });
  cleanups.push(() => app.kill('SIGKILL'));
  const id = await findWindow(desktop, app.pid);
  await waitFor(async () => (await windowInfo(desktop, id)).mapped, { what: 'window shown' });
  await waitFor(() => existsSync(log) && readFileSync(log, 'utf8').includes('"ready"'), { what: () => `page ready; ${app.output()}` });

  const menus = () => [...app.output().matchAll(/ostrel-test: menu \[(.*)\]/g)].map((m) => m[1]);
  // The menu a right click at (x, y) of the window gets, once it is shown
  // (or refused); Escape closes it.
  const rightClick = async (x, y) => {
    const before = menus().length;
    await desktop.x('xdotool', ['mousemove', '--window', id, String(x), String(y), 'click', '3']);
    const menu = await waitFor(() => menus().length > before && { v: menus().at(-1) }, { what: () => `menu at ${x},${y}; ${app.output()}` });
    await desktop.x('xdotool', ['key', 'Escape']);
    return menu.v === '' ? [] : menu.v.split('|');
  };

  assert.deepEqual(await rightClick(100, 50), EDITING, 'a field with a selection');
  const empty = await rightClick(100, 150);
  assert.deepEqual(empty.map((l) => l.replace(' (inactif)', '')), EDITING, 'an empty field');
  assert.ok(empty.includes('Couper (inactif)') && empty.includes('Copier (inactif)'), `nothing to cut or copy: ${empty}`);
  assert.deepEqual(await rightClick(100, 250), [], 'a picture');
  assert.deepEqual(await rightClick(40, 335), [], 'a link');
  assert.deepEqual(await rightClick(700, 600), [], 'empty space');
  assert.ok(app.alive(), app.output());
  await app.kill();
});
