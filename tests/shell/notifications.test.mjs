// Notifications in the program itself: the real page, the real bridge and a
// real notification daemon. A member (a simulated one) writes privately to
// the user while the window is minimized: the desktop shows the
// notification, the window is marked urgent, and bringing it back opens
// that conversation.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startTestDesktop, startNotificationDaemon, makeHome, launch, findWindow, windowInfo, waitFor, sleep, trayActivate,
  runCleanups,
} from '../support/shell.mjs';
import { Bot } from '../support/bot.mjs';

const LIMIT = { timeout: 240_000 };

let desktop;
let server;
const cleanups = [];
before(async () => {
  ({ desktop, server } = await startTestDesktop(cleanups, { server: true }));
  await startNotificationDaemon(desktop, cleanups);
});
after(() => runCleanups(cleanups));

const type = (text) => desktop.x('xdotool', ['type', '--delay', '15', '--clearmodifiers', text]);
const key = (...keys) => desktop.x('xdotool', ['key', '--clearmodifiers', ...keys]);

test('a private message while the window is minimized: notification, urgency, and the conversation opens on return', LIMIT, async () => {
  const { control } = server;
  const fx = await control.seed();
  const { alice, bruno } = fx.members;
  const { general, dm } = fx.rooms;
  const home = makeHome();
  cleanups.push(() => home.remove());
  const app = launch(desktop, { home });
  cleanups.push(() => app.kill('SIGKILL'));

  // Sign in as bruno through the window.
  const id = await findWindow(desktop, app.pid);
  await waitFor(async () => (await windowInfo(desktop, id)).mapped, { what: 'window shown' });
  await control.waitFor(() => control.requests('/api/me').length >= 1, { timeout: 30000, what: 'boot request' });
  await sleep(500);
  await desktop.x('xdotool', ['windowactivate', '--sync', id]);
  await type('bruno');
  await key('Tab');
  await type(bruno.password);
  await key('Return');
  const readOf = (roomId) => control.framesIn('read', 'bruno').some((f) => f.channelId === roomId);
  await control.waitFor(() => readOf(general.id), { timeout: 60000, what: `signed in, general read; ${app.output()}` });

  // Away: the page reports it is not looked at any more.
  await desktop.x('xdotool', ['windowminimize', '--sync', id]);
  await control.waitFor(() => control.framesIn('active', 'bruno').at(-1)?.on === false, { timeout: 15000, what: 'inactive report' });
  await desktop.x('dunstctl', ['close-all']);

  const ana = await new Bot(server.url, { ...alice, token: control.token('alice') }).connect();
  cleanups.push(() => ana.close());
  await ana.say(dm.id, dm.keyId, 'tu es là ?\n\nréponds ||vite||');

  const note = await waitFor(async () => {
    await desktop.x('dunstctl', ['close-all']);
    const history = JSON.parse(await desktop.x('dunstctl', ['history'])).data[0];
    return history.find((n) => n.summary.data === 'alice');
  }, { timeout: 20000, what: 'the notification in the daemon' });
  assert.equal(note.appname.data, 'Ostrel');
  assert.equal(note.body.data, 'tu es là ? réponds (spoiler)');

  const urgent = async () => /urgency hint bit is set/i.test(await desktop.x('xprop', ['-id', id, 'WM_HINTS']));
  await waitFor(urgent, { what: 'urgency hint' });
  assert.equal(readOf(dm.id), false, 'the conversation stays unread while away');

  // The tray icon brings the window back; the focus opens the conversation.
  await trayActivate(desktop, app.pid);
  await control.waitFor(() => readOf(dm.id), { timeout: 20000, what: 'the conversation opened and read' });
  await waitFor(async () => !(await urgent()), { what: 'urgency cleared' });
  await app.kill();
});
