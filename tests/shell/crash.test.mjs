// The page's web process dying under the program: the page comes back in a
// new process, and a page that keeps dying makes the program ask instead of
// reloading it for ever.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startTestDesktop, makeHome, launch, findWindow, windowInfo, waitFor, pixel, shellPath, runCleanups, sleep,
  webProcesses,
} from '../support/shell.mjs';

let desktop;
const cleanups = [];
before(async () => ({ desktop } = await startTestDesktop(cleanups)));
after(() => runCleanups(cleanups));
const LIMIT = { timeout: 180000 };

// The test page paints a row of squares; the last one is blue on the page's
// first run in this home and green on every later run (local storage).
const SQUARES = 20;
async function lastSquare(id) {
  const [r, g, b] = await pixel(desktop, id, 20 + 40 * (SQUARES - 1), 20);
  if (g > 200 && r < 60 && b < 60) return 'green';
  if (b > 200 && r < 60 && g < 60) return 'blue';
  return null;
}

const onlyProcess = async (pid) => {
  const procs = await webProcesses(pid);
  return procs.length === 1 ? procs[0] : null;
};

// Kills the page's process; resolves with the next one the program starts.
async function crash(app, victim) {
  process.kill(victim, 'SIGKILL');
  return waitFor(async () => {
    const p = await onlyProcess(app.pid);
    return p && p !== victim ? p : null;
  }, { timeout: 20000, what: 'a new web process' });
}

test('a killed web process gets the page back; three deaths in a minute ask, and "Quitter" ends with 0', LIMIT, async () => {
  const home = makeHome();
  cleanups.push(() => home.remove());
  const app = launch(desktop, { home, exe: shellPath('ostrel-test-page') });
  cleanups.push(() => app.kill('SIGKILL'));
  const id = await findWindow(desktop, app.pid);
  await waitFor(async () => (await windowInfo(desktop, id)).mapped, { what: 'window shown' });
  assert.equal(await waitFor(() => lastSquare(id), { timeout: 30000, what: 'first run' }), 'blue');

  // First death: the page runs again, from its start, in a new process.
  const first = await waitFor(() => onlyProcess(app.pid), { what: 'web process' });
  const second = await crash(app, first);
  assert.equal(await waitFor(() => lastSquare(id).then((s) => s === 'green' && s), { timeout: 30000, what: 'page back' }), 'green');
  assert.ok(app.alive());

  // Second death: reloaded again. Third within the minute: a question.
  const third = await crash(app, second);
  // Not while it is still starting: the web engine ends the whole program
  // when a new process of its own dies before it has reported itself
  // ("readPIDFromPeer"), which the program cannot catch. Give it the time
  // to take the page over (the squares look the same on every later run,
  // so they cannot tell).
  await sleep(1000);
  process.kill(third, 'SIGKILL');
  const dialog = await findWindow(desktop, app.pid, { label: 'crash', timeout: 20000 });
  await waitFor(async () => (await windowInfo(desktop, dialog)).mapped, { what: 'dialog shown' });
  await sleep(1500);
  assert.deepEqual(await webProcesses(app.pid), [], 'no reload while the question is open');
  assert.ok(app.alive());

  // "Quitter" is the dialog's default answer.
  for (let i = 0; i < 10 && app.alive(); i++) {
    await desktop.x('xdotool', ['windowactivate', '--sync', dialog]).catch(() => {});
    await desktop.x('xdotool', ['key', '--clearmodifiers', 'Return']).catch(() => {});
    await Promise.race([app.exited, sleep(1500)]);
  }
  const end = await app.exited;
  assert.deepEqual([end.code, end.signal], [0, null], app.output());
});
