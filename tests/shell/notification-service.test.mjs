// Notifications as the desktop's notification service sees them, with a
// stand-in service that records its calls: one notification per room (a
// burst in one room leaves one, showing the last message), the program's
// name, icon and desktop entry, markup escaped only for a service that reads
// it, and a click that brings the window forward and reaches the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startTestDesktop, startHelper, launchScenario, findWindow, windowInfo, focusedWindow, waitFor, shellPath, runCleanups,
} from '../support/shell.mjs';

const EXE = shellPath('ostrel-testhooks');
const LIMIT = { timeout: 120_000 };

let desktop;
const cleanups = [];
before(async () => ({ desktop } = await startTestDesktop(cleanups)));
after(() => runCleanups(cleanups));

// The stand-in service with these capabilities, answering each notification
// after 200 ms.
const startService = (caps) => startHelper(desktop, cleanups, 'ostrel-fake-notifications', ['--caps', caps.join(','), '--delay', '200']);

// The program with a page script; its reports come through the call log.
function start(body) {
  const { app, entries } = launchScenario(desktop, cleanups, body, { exe: EXE });
  const reports = () => entries().filter((e) => e.cmd === 'test.report').map((e) => e.args);
  const report = (name) => waitFor(() => reports().find((r) => r.name === name), { what: () => `report ${name}; ${app.output()}` })
    .then((r) => r.value);
  return { app, report };
}

// Forty messages of room 12 back to back, then one of room 13.
const BURST = `
  await Promise.resolve(T.notification.onAction && T.notification.onAction((d) => report('clicked', d)))
    .catch((e) => report('no clicks', String(e)));
  const sent = [];
  for (let i = 0; i < 40; i++) sent.push(T.notification.sendNotification({ title: 'Bob dans #autre', body: 'message ' + i + ' <b>&</b>', id: 12 }));
  await Promise.all(sent);
  await T.notification.sendNotification({ title: 'Bob', body: 'ailleurs', id: 13 });
  report('sent', true);
`;

test('a burst in one room leaves one notification, with the last text escaped as markup; a click opens the window and reaches the page', LIMIT, async (t) => {
  const service = await startService(['body', 'body-markup', 'actions']);
  t.after(service.stop);
  const { app, report } = start(BURST);
  const id = await findWindow(desktop, app.pid);
  await report('sent');

  const notes = service.calls('Notify');
  const room12 = notes.filter((n) => n.summary === 'Bob dans #autre');
  // Never two on their way for one room: what comes meanwhile waits and
  // goes as one update.
  assert.deepEqual(room12.map((n) => n.pending).filter((p) => p > 1), [],
    `${room12.length} calls for one room: ${JSON.stringify(room12.map((n) => [n.body, n.pending]))}`);
  assert.ok(room12.length < 40, `${room12.length} calls for 40 messages`);
  assert.equal(new Set(room12.map((n) => n.id)).size, 1, 'every update replaces the first');
  assert.equal(room12.at(-1).body, 'message 39 &lt;b&gt;&amp;&lt;/b&gt;');
  assert.equal(notes.at(-1).open, 2, 'one notification per room');
  assert.equal(service.calls('GetCapabilities').length, 1);
  const first = notes[0];
  assert.equal(first.app_name, 'Ostrel');
  assert.deepEqual(first.actions, ['default', 'Ouvrir']);
  assert.equal(first.hints['desktop-entry'], 'ostrel');
  const [w, h, stride, alpha, bits, channels, bytes] = first.hints['image-data'];
  assert.ok(w >= 32 && h === w && stride === w * 4 && alpha && bits === 8 && channels === 4 && bytes === w * h * 4,
    JSON.stringify(first.hints['image-data']));

  // Away from the window, a click on room 12's notification.
  await desktop.x('xdotool', ['windowminimize', '--sync', id]);
  await waitFor(async () => !(await windowInfo(desktop, id)).mapped, { what: 'window minimized' });
  service.send(`invoke ${room12[0].id} default`);
  assert.deepEqual(await report('clicked'), { id: 12, action: 'default' });
  await waitFor(async () => (await windowInfo(desktop, id)).mapped, { what: 'window forward' });
  await waitFor(async () => (await focusedWindow(desktop)) === id, { what: 'window focused' });
  await app.kill();
});

test('a service without markup or actions gets the text as it is and no action', LIMIT, async (t) => {
  const service = await startService(['body']);
  t.after(service.stop);
  const { app, report } = start(BURST);
  await report('sent');
  const notes = service.calls('Notify');
  assert.equal(notes.filter((n) => n.summary === 'Bob dans #autre').at(-1).body, 'message 39 <b>&</b>');
  assert.ok(notes.every((n) => n.actions.length === 0));
  assert.equal(notes.at(-1).open, 2);
  await app.kill();
});
