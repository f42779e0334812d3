// The client page's desktop pieces in the program's own web view: links
// clicked with the mouse as a user does (the main button, the middle one
// and Ctrl+click open a link in the default browser through the same
// checks, and none opens a window of the program), and the settings' start
// at login, read again each time they open.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  startTestDesktop, makeHome, launchScenario, findWindow, windowInfo, waitFor, shellPath, runCleanups, fakeBrowser,
} from '../support/shell.mjs';

const EXE = shellPath('ostrel-client-testhooks');

let desktop;
const cleanups = [];
before(async () => ({ desktop } = await startTestDesktop(cleanups)));
after(() => runCleanups(cleanups));

test('a link opens in the browser with the main button, the middle one or Ctrl; what a click refuses, the others refuse too', { timeout: 120_000 }, async () => {
  const home = makeHome();
  cleanups.push(() => home.remove());
  const browser = fakeBrowser(home);
  // Two links as messages carry them (a new window's target), over the
  // sign-in panel; the page reports where they are.
  const { app, entries, report } = launchScenario(desktop, cleanups, `
    const at = {};
    for (const [id, href, top] of [['web', 'https://example.org/lien?x=1', 20], ['mail', 'mailto:a@example.org', 80]]) {
      const a = Object.assign(document.createElement('a'), { id, href, target: '_blank', textContent: 'un lien' });
      a.style.cssText = 'position: fixed; left: 20px; top: ' + top + 'px; z-index: 99999; font-size: 24px';
      document.body.append(a);
      const r = a.getBoundingClientRect();
      at[id] = [Math.round(r.left + 10), Math.round(r.top + r.height / 2)];
    }
    report('at', at);`, { exe: EXE, home });
  const id = await findWindow(desktop, app.pid);
  await waitFor(async () => (await windowInfo(desktop, id)).mapped, { what: 'window shown' });
  const at = await report('at');
  const click = async (link, button, modifier) => {
    await desktop.x('xdotool', ['windowactivate', '--sync', id]);
    if (modifier) await desktop.x('xdotool', ['keydown', modifier]);
    await desktop.x('xdotool', ['mousemove', '--window', id, String(at[link][0]), String(at[link][1]), 'click', button]);
    if (modifier) await desktop.x('xdotool', ['keyup', modifier]);
  };

  const asked = () => entries().filter((e) => e.cmd === 'opener.open_url').map((e) => [e.args.url, e.outcome]);
  // The mail address: a click asks the opener, which refuses it; a middle
  // click does not get further.
  await click('mail', '1');
  await waitFor(() => asked().length === 1, { what: 'the mail address asked' });
  await click('mail', '2');
  for (const [button, modifier] of [['2'], ['1'], ['1', 'ctrl']]) {
    const before = browser.opened().length;
    await click('web', button, modifier);
    await waitFor(() => browser.opened().length === before + 1,
      { what: `the browser after button ${button} ${modifier ?? ''}; calls: ${JSON.stringify(asked())}` });
  }
  assert.deepEqual(browser.opened(), Array(3).fill('https://example.org/lien?x=1'));
  assert.deepEqual(asked(), [
    ['mailto:a@example.org', 'refused'],
    ...Array(3).fill(['https://example.org/lien?x=1', 'ok']),
  ]);
  const windows = await desktop.x('xdotool', ['search', '--all', '--pid', String(app.pid), '--onlyvisible', '--name', '.']);
  assert.deepEqual(windows.split('\n').filter(Boolean), [id], 'the program\'s one window');
});

test('the settings show start at login switched off outside the program while it runs', { timeout: 120_000 }, async () => {
  // Once the first run has switched it on, the settings are opened again
  // and again, as a user comes back to them.
  const { home, report } = launchScenario(desktop, cleanups, `
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    const box = document.getElementById('autostart');
    while (!box.checked) await sleep(50);
    report('on', true);
    while (box.checked) {
      document.getElementById('settings-dialog').close();
      document.getElementById('open-settings').click();
      await sleep(250);
    }
    report('off', true);`, { exe: EXE });
  await report('on');
  // Switched off in the session's start-up settings, as GNOME's do it.
  const entry = join(home.env.XDG_CONFIG_HOME, 'autostart', 'ostrel.desktop');
  const text = readFileSync(entry, 'utf8');
  assert.match(text, /^X-GNOME-Autostart-enabled=true$/m);
  writeFileSync(entry, text.replace('X-GNOME-Autostart-enabled=true', 'X-GNOME-Autostart-enabled=false'));
  await report('off');
});
