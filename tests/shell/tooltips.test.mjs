// A tooltip shown for what the pointer rests on is taken down when the page
// opens a dialog over it, and tooltips come back once the pointer moves.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { startTestDesktop, makeHome, launch, findWindow, windowInfo, waitFor, sleep, shellPath, runCleanups } from '../support/shell.mjs';

const EXE = shellPath('ostrel-testhooks');

let desktop;
const cleanups = [];
before(async () => ({ desktop } = await startTestDesktop(cleanups)));
after(() => runCleanups(cleanups));

// The tooltip windows shown on the desktop (override-redirect children of
// the root window with the tooltip type), as { id, x, y }.
async function shownTooltips() {
  const tree = await desktop.x('xwininfo', ['-root', '-children']);
  const shown = [];
  for (const [, id] of tree.matchAll(/^\s+(0x[0-9a-f]+)/gm)) {
    const type = await desktop.x('xprop', ['-id', id, '_NET_WM_WINDOW_TYPE']).catch(() => '');
    if (!type.includes('_NET_WM_WINDOW_TYPE_TOOLTIP')) continue;
    const info = await windowInfo(desktop, id).catch(() => ({}));
    if (info.mapped) shown.push({ id, x: info.x, y: info.y });
  }
  return shown;
}

test('a dialog opened under a shown tooltip takes it down', { timeout: 120_000 }, async () => {
  const home = makeHome();
  cleanups.push(() => home.remove());
  const script = join(home.dir, 'scenario.js');
  const log = join(home.dir, 'calls.log');
  // A button with a tooltip; resting on it opens a dialog a few seconds
  // later with no input (as an answer from the server would). The dialog
  // has a button with a tooltip of its own.
  writeFileSync(script, `const place = () => {
    const report = (name) => window.ostrelNative.invoke('test.report', { name }).catch(() => {});
    const b = document.createElement('button');
    b.textContent = '+';
    b.title = 'Créer un salon';
    b.style.cssText = 'position:fixed;left:100px;top:100px;width:60px;height:40px';
    const d = document.createElement('dialog');
    d.style.cssText = 'position:fixed;left:300px;top:300px;margin:0;width:400px;height:200px';
    const inner = document.createElement('button');
    inner.textContent = 'x';
    inner.title = 'Fermer';
    inner.style.cssText = 'position:absolute;left:20px;top:20px;width:60px;height:40px';
    d.append(document.createElement('input'), inner);
    b.addEventListener('mouseenter', () => setTimeout(() => { d.showModal(); report('opened'); }, 3000), { once: true });
    document.body.append(b, d);
    report('ready');
  };
  if (document.readyState === 'loading') addEventListener('DOMContentLoaded', place); else place();`);
  const app = launch(desktop, { exe: EXE, home, env: { OSTREL_TEST_PAGE_SCRIPT: script, OSTREL_TEST_CALL_LOG: log } });
  cleanups.push(() => app.kill('SIGKILL'));
  const id = await findWindow(desktop, app.pid);
  await waitFor(async () => (await windowInfo(desktop, id)).mapped, { what: 'window shown' });
  const reported = (name) => existsSync(log) && readFileSync(log, 'utf8').includes(`"${name}"`);
  await waitFor(() => reported('ready'), { timeout: 30000, what: () => `page ready; ${app.output()}` });

  // A tooltip shown below a point of the window (window coordinates).
  const win = await windowInfo(desktop, id);
  const tooltipBelow = (y) => async () => (await shownTooltips()).find((t) => t.y - win.y > y && t.y - win.y < y + 80);

  await desktop.x('xdotool', ['mousemove', '--window', id, '120', '115', 'mousemove', '--window', id, '130', '120']);
  await waitFor(tooltipBelow(120), { what: 'the button\'s tooltip' });
  assert.ok(!reported('opened'), 'the tooltip showed before the dialog opened');
  await waitFor(() => reported('opened'), { what: 'dialog opened' });
  await waitFor(async () => (await shownTooltips()).length === 0, { timeout: 5000, what: 'the tooltip taken down under the dialog' });

  // Tooltips show again once the pointer moves: the dialog's own button
  // (the pointer rests a moment at each step, as a hand does).
  for (const [x, y] of [[330, 330], [340, 335], [345, 338]]) {
    await desktop.x('xdotool', ['mousemove', '--window', id, String(x), String(y)]);
    await sleep(300);
  }
  await waitFor(tooltipBelow(335), { what: 'the dialog button\'s tooltip' });
  assert.ok(app.alive(), app.output());
  await app.kill();
});
