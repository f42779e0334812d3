// The Windows program as a whole under Wine, its page in Chromium through
// the relaying runtime: the first start and a registration through the
// program, the saved login after a restart, documents outside the origin,
// and the page's renderer ending.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { runCleanups, clickTrayIcon, clickTrayMenuItem, closeWindow, sleep } from '../shell/wine.mjs';
import {
  startWorld, register, visible, seen, mainWindow, mapped, waitFor, runValue, ORIGIN,
} from './world.mjs';

const cleanups = [];
let world;
before(async () => {
  world = await startWorld(cleanups, 'session');
  // A member online, whose client passes the room keys on to newcomers.
  await world.member('alice');
});
after(() => runCleanups(cleanups));
const LIMIT = { timeout: 240000 };

let app;  // the program signed in, for the tests that follow the first

test('the first start shows the sign-in panel; a member registers; after a restart the saved login opens the app', LIMIT, async () => {
  const { control } = world;
  const first = world.start();
  const view = await first.view();
  await visible(view.page, '#login-form');
  assert.ok(await mapped(world.wine, await mainWindow(world.wine, first.pid)));
  await register(view.page, control.invite().url, 'zoé', 'le mot de passe de zoé');
  await control.waitFor(() => control.framesIn('active', 'zoé').length > 0, { timeout: 30000, what: 'zoé connected' });
  // alice's client gave zoé the room's key: the history opens.
  await seen(view.page, 'Bienvenue dans le groupe !');

  // « Quitter Ostrel », then a new start: no sign-in, the saved login.
  await clickTrayIcon(world.wine, 3);
  await clickTrayMenuItem(world.wine, first.pid, 1);
  assert.equal(await first.exited, 0);
  first.releasedAll();
  control.clearLog();
  app = world.start();
  const again = await app.view();
  await visible(again.page, '#app');
  await seen(again.page, 'Bienvenue dans le groupe !');
  assert.equal(await again.page.isVisible('#auth'), false);
  assert.deepEqual(control.requests('/api/login'), []);
  assert.equal(control.requests('/api/me')[0].authorization, 'Bearer');
  assert.deepEqual(world.relay.violations(), []);
});

test('no call from a document outside the origin is served', LIMIT, async () => {
  const view = await app.view();
  const page = view.page;
  // The page cannot leave its origin: the navigation is cancelled.
  const elsewhere = `${world.server.url}/elsewhere`;
  await page.evaluate((url) => { location.href = url; }, elsewhere);
  await sleep(1000);
  assert.equal(new URL(page.url()).origin, ORIGIN);
  assert.ok(await page.isVisible('#app'));

  // A foreign document in the view anyway (as if a navigation had escaped
  // the host): its calls, even with the bridge's key, run nothing and get
  // no answer.
  const key = /const KEY = '([0-9a-f]{64})'/.exec(view.scripts.map((s) => s.source).join('\n'))?.[1];
  assert.ok(key, 'the bridge script carries its key');
  assert.equal(await runValue(world) !== null, true, 'start with Windows is on since the first run');
  await view.openUnasked(elsewhere);
  const posts = view.posts.length;
  const messages = view.messages.length;
  await page.evaluate((k) => {
    const call = JSON.stringify({ key: k, cmd: 'autostart.disable', args: {} });
    window.chrome.webview.postMessage(JSON.stringify({ id: 1, call }));
  }, key);
  await waitFor(() => view.messages.length > messages, { what: 'the foreign message sent' });
  assert.equal(view.messages.at(-1).url, elsewhere);
  await sleep(1500);
  assert.equal(view.posts.length, posts, 'nothing was posted back');
  assert.notEqual(await runValue(world), null, 'the Run value is still there');

  // Back home: the page of our origin, still signed in.
  await page.goto(`${ORIGIN}/index.html`);
  await visible(page, '#app');
  assert.deepEqual(world.relay.violations(), []);
});

test('in the notification area the page is hidden, shown again it is visible; the microphone is granted to it, the camera is not', LIMIT, async () => {
  const { page } = await app.view();
  const main = await mainWindow(world.wine, app.pid);
  await page.evaluate(() => {
    window.seenStates = [];
    document.addEventListener('visibilitychange', () => window.seenStates.push(document.visibilityState));
  });
  await closeWindow(world.wine.desktop, main);
  await page.waitForFunction(() => document.hidden && !document.hasFocus(), null, { timeout: 30000 });
  await clickTrayIcon(world.wine, 1);
  await page.waitForFunction(() => !document.hidden && document.hasFocus(), null, { timeout: 30000 });
  assert.deepEqual(await page.evaluate(() => window.seenStates), ['hidden', 'visible']);

  // WebView2 names the asking origin without a path.
  const asked = await page.evaluate(() => Promise.all([{ audio: true }, { video: true }].map((c) =>
    navigator.mediaDevices.getUserMedia(c).then((s) => s.getTracks().map((t) => t.kind).join(), (e) => e.name))));
  assert.deepEqual(asked, ['audio', 'NotAllowedError']);
});

// The crash question: a task dialog titled "Ostrel", besides the window.
async function question(main) {
  return waitFor(async () => {
    const ids = (await world.wine.x('xdotool', ['search', '--onlyvisible', '--name', '^Ostrel$']).catch(() => ''))
      .split('\n').filter(Boolean);
    return ids.find((id) => id !== main);
  }, { timeout: 30000, what: 'the crash question' });
}

async function press(window, keys) {
  await waitFor(async () => {
    await world.wine.x('xdotool', ['windowactivate', '--sync', window]).catch(() => {});
    return (await world.wine.x('xdotool', ['getactivewindow'])).trim() === window;
  }, { what: 'the question to take the keyboard' });
  await world.wine.x('xdotool', ['key', '--clearmodifiers', ...keys]);
}

// Ends the page's renderer and waits for the page again, signed in.
async function crashAndBack(view) {
  const before = view.page;
  view.crashRenderer();
  await waitFor(() => view.page !== before, { timeout: 30000, what: 'the page in a new renderer' });
  await visible(view.page, '#app');
}

test('the renderer ended: the page comes back signed in; three ends within a minute ask « Réessayer » or « Quitter »', LIMIT, async () => {
  const { control } = world;
  const view = await app.view();
  const main = await mainWindow(world.wine, app.pid);
  control.clearLog();
  await crashAndBack(view);
  await seen(view.page, 'Bienvenue dans le groupe !');
  assert.deepEqual(control.requests('/api/login'), []);

  await crashAndBack(view);
  let before = view.page;
  view.crashRenderer();
  // « Réessayer » is the button after the default one.
  await press(await question(main), ['Tab', 'space']);
  await waitFor(() => view.page !== before, { timeout: 30000, what: 'the page after « Réessayer »' });
  await visible(view.page, '#app');

  await crashAndBack(view);
  await crashAndBack(view);
  before = view.page;
  view.crashRenderer();
  // « Quitter », the default: the program ends with 0.
  await press(await question(main), ['Return']);
  assert.equal(await app.exited, 0);
  app.releasedAll();
  assert.equal(view.page, before, 'no new page after « Quitter »');
  assert.deepEqual(world.relay.violations(), []);
});
