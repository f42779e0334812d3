// The session in the program's own web view: register with an invitation
// through the keyboard, restart the program, and still be logged in (the
// token and the device key vault survive in the web view's storage).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startTestDesktop, makeHome, launch, findWindow, windowInfo, waitFor, sleep, webProcesses, runCleanups,
} from '../support/shell.mjs';

// A hang fails its test instead of stalling the suite.
const LIMIT = 180_000;

let desktop;
let server;
const cleanups = [];
before(async () => {
  ({ desktop, server } = await startTestDesktop(cleanups, { server: true }));
  await server.control.seed();
});
after(() => runCleanups(cleanups));

// The web view's helper processes may still write their caches for a moment
// after the program ends.
async function removeHome(home) {
  for (let i = 0; ; i++) {
    try {
      home.remove();
      return;
    } catch (e) {
      if (i >= 20) throw e;
      await sleep(250);
    }
  }
}

function start(home) {
  const p = launch(desktop, { home });
  cleanups.push(() => p.kill('SIGKILL'));
  return p;
}

const type = (text) => desktop.x('xdotool', ['type', '--delay', '15', '--clearmodifiers', text]);
const key = (...keys) => desktop.x('xdotool', ['key', '--clearmodifiers', ...keys]);

test('register in the window, restart, still logged in', { timeout: LIMIT }, async () => {
  const { control } = server;
  const home = makeHome();
  cleanups.push(() => removeHome(home));
  const { url: link } = control.invite();

  const app = start(home);
  const id = await findWindow(desktop, app.pid);
  await waitFor(async () => (await windowInfo(desktop, id)).mapped, { what: 'window shown' });
  // The page asks who the token belongs to: nobody yet.
  await control.waitFor(() => control.requests('/api/me').length >= 1, { timeout: 30000, what: 'boot request' });
  await sleep(500);
  await desktop.x('xdotool', ['windowactivate', '--sync', id]);
  // The login form's user name has the focus: Tab to "J’ai une invitation".
  await key('Tab', 'Tab', 'Tab');
  await key('Return');
  await sleep(300);
  // The registration form focuses the invitation field.
  await type(`  ${link}  `);
  await key('Tab');
  await type('fenetre');
  await key('Tab');
  await type('mot-de-passe-fenetre');
  await key('Return');

  const active = () => control.framesIn('active', 'fenetre').length;
  await control.waitFor(() => control.user('fenetre') && active() >= 1, { timeout: 30000, what: 'registered and connected' });
  const reg = control.requests('/api/register')[0];
  assert.equal(reg.body.username, 'fenetre');
  assert.equal(reg.body.invite, new URL(link).searchParams.get('invite'));

  // Requests about the account: the open room's history, which the client
  // loads once it is in, may come before or after the clearing of the log.
  const accountRequests = () => control.requests().map((r) => r.path).filter((p) => p !== '/api/messages');

  // Restart: no password typed, the client connects again.
  await app.kill();
  await sleep(300);
  control.clearLog();
  const again = start(home);
  await findWindow(desktop, again.pid);
  const uid = control.user('fenetre').id;
  await control.waitFor(() => control.log.some((e) => e.kind === 'open' && e.userId === uid) && active() >= 1,
    { timeout: 30000, what: 'connected after restart' });
  assert.deepEqual(accountRequests(), ['/api/me']);
  assert.equal(control.requests('/api/me')[0].authorization, 'Bearer');

  // The page's process dies: the page comes back on its own, still signed in.
  control.clearLog();
  const [victim] = await waitFor(() => webProcesses(again.pid).then((p) => p.length === 1 && p), { what: 'web process' });
  process.kill(victim, 'SIGKILL');
  await control.waitFor(() => control.log.some((e) => e.kind === 'open' && e.userId === uid),
    { timeout: 30000, what: 'connected after the web process died' });
  assert.deepEqual(accountRequests(), ['/api/me']);
  assert.ok(again.alive());
  await again.kill();
});
