// The native bridge from a real page in the real web view: the test build
// (ostrel-testhooks) serves a page of its own, injects each test's scenario
// script into it, and records every call (command, arguments, outcome) in a
// log. Scenario scripts report what they saw through a command that is not on
// the allow-list ("test.report"): it is refused, but its arguments are logged.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import {
  readFileSync, writeFileSync, existsSync, mkdirSync, chmodSync, statSync, readdirSync, readlinkSync, mkdtempSync, rmSync,
  copyFileSync, renameSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, basename } from 'node:path';
import {
  startTestDesktop, startNotificationDaemon, makeHome, launch, launchScenario, findWindow, windowInfo, waitFor, sleep, shellPath, trayActivate, runCleanups,
  fakeBrowser,
} from '../support/shell.mjs';

const exec = promisify(execFile);
const EXE = shellPath('ostrel-testhooks');
const KEY = 'k'.repeat(64);

let desktop;
const cleanups = [];
before(async () => {
  ({ desktop } = await startTestDesktop(cleanups));
  await startNotificationDaemon(desktop, cleanups);
});
after(() => runCleanups(cleanups));

// A program with a scenario; returns { app, home, log(), reports(), calls(cmd) }.
function run(scenario, { args = [], env = {} } = {}) {
  const { app, home, log, entries, report } = launchScenario(desktop, cleanups, scenario, {
    exe: EXE, args, env: { OSTREL_TEST_INVOKE_KEY: KEY, ...env },
    helpers: "const failure = (p) => p.then(() => 'served', (e) => 'refused: ' + e.message);",
  });
  const reports = () => Object.fromEntries(entries().filter((e) => e.cmd === 'test.report').map((e) => [e.args.name, e.args.value]));
  return { app, home, log, entries, reports, report, calls: (cmd) => entries().filter((e) => e.cmd === cmd) };
}

// How a program that is expected to end ended; a program still running
// after `ms` fails the test instead of hanging it.
function ended(app, ms = 30000) {
  let timer;
  return Promise.race([
    app.exited.finally(() => clearTimeout(timer)),
    new Promise((_, fail) => { timer = setTimeout(() => fail(new Error(`still running: ${app.output()}`)), ms); }),
  ]);
}

function serve(handler) {
  return new Promise((resolve) => {
    const server = createServer(handler);
    server.listen(0, '127.0.0.1', () => {
      cleanups.push(() => new Promise((r) => server.close(r)));
      resolve(`http://127.0.0.1:${server.address().port}`);
    });
  });
}

test('the commands the page calls are served; others are refused and change nothing', async () => {
  const r = run(`
    report('bridge', { hasT: !!T, groups: Object.keys(T).sort(), permission: Notification.permission });
    report('version', await T.app.getVersion());
    report('autostart', [await T.autostart.isEnabled(), await T.autostart.enable().then(() => T.autostart.isEnabled()),
      await T.autostart.disable().then(() => T.autostart.isEnabled())]);
    await T.autostart.enable();
    report('check', await T.updater.check().then((u) => u && u.version, (e) => 'failed: ' + e.message));
    report('refused', {
      exit: await failure(T.invoke('process.exit', { code: 3 })),
      caseVariant: await failure(T.invoke('App.version')),
      setTitle: await failure(T.invoke('window.set_title', { title: 'X' })),
      close: await failure(T.invoke('window.close')),
      openPath: await failure(T.invoke('opener.open_path', { path: '/etc/passwd' })),
      notProvided: await failure(T.invoke('tray.set_title', { title: 'X' })),
      noKey: await new Promise((ok) => window.webkit.messageHandlers.ostrel.postMessage(
        JSON.stringify({ cmd: 'app.version' })).then(() => ok('served'), (e) => ok('refused: ' + e))),
      wrongKey: await new Promise((ok) => window.webkit.messageHandlers.ostrel.postMessage(
        JSON.stringify({ key: 'x'.repeat(64), cmd: 'app.version' })).then(() => ok('served'), (e) => ok('refused: ' + e))),
    });
  `, { env: { OSTREL_TEST_UPDATE_ENDPOINT: await serve((req, res) => {
    res.setHeader('content-type', 'application/json');
    res.end(JSON.stringify({ version: '0.1.0', notes: '', pub_date: '', platforms: {} }));
  }) + '/app/latest.json' } });

  const bridge = await r.report('bridge');
  assert.equal(bridge.hasT, true);
  // The voice transport is there in builds that have GStreamer's WebRTC (tools/install-deps.sh installs it).
  assert.deepEqual(bridge.groups, ['app', 'autostart', 'channel', 'invoke', 'notification', 'opener', 'process', 'updater', 'voice', 'window']);
  assert.equal(bridge.permission, 'granted');
  assert.equal(await r.report('version'), '0.1.0');
  assert.deepEqual(await r.report('autostart'), [false, true, false]);
  assert.equal(await r.report('check'), null);

  const refused = await r.report('refused');
  for (const [what, outcome] of Object.entries(refused)) {
    if (what === 'notProvided') assert.match(outcome, /^refused: .*not provided/, what);
    else assert.match(outcome, /^refused: /, what);
  }
  assert.ok(r.app.alive(), 'process.exit did not end the program');
  const id = await findWindow(desktop, r.app.pid);
  assert.equal((await windowInfo(desktop, id)).title, 'Ostrel');

  // The autostart entry starts this executable, hidden, and is valid.
  const entry = join(r.home.env.XDG_CONFIG_HOME, 'autostart', 'ostrel.desktop');
  await waitFor(() => existsSync(entry), { what: 'autostart entry' });
  assert.match(readFileSync(entry, 'utf8'), new RegExp(`^Exec=${EXE.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} --minimized$`, 'm'));
  await exec('desktop-file-validate', [entry]);
  await r.app.kill();
});

test('start at login honours an entry for all users, and switches it off for this user only', async () => {
  const system = mkdtempSync(join(tmpdir(), 'ostrel-xdg-'));
  cleanups.push(() => rmSync(system, { recursive: true, force: true }));
  mkdirSync(join(system, 'autostart'));
  const systemEntry = '[Desktop Entry]\nType=Application\nName=Ostrel\nExec=/usr/bin/ostrel --minimized\n';
  writeFileSync(join(system, 'autostart', 'ostrel.desktop'), systemEntry);
  const r = run(`
    const A = T.autostart;
    const states = [await A.isEnabled()];
    for (const step of [A.disable, A.enable, A.disable]) { await step(); states.push(await A.isEnabled()); }
    report('states', states);
  `, { env: { XDG_CONFIG_DIRS: `${join(tmpdir(), 'ostrel-none')}:${system}` } });
  assert.deepEqual(await r.report('states'), [true, false, true, false]);
  const user = join(r.home.env.XDG_CONFIG_HOME, 'autostart', 'ostrel.desktop');
  assert.match(readFileSync(user, 'utf8'), /^Hidden=true$/m);
  await exec('desktop-file-validate', [user]);
  assert.equal(readFileSync(join(system, 'autostart', 'ostrel.desktop'), 'utf8'), systemEntry);
  await r.app.kill();
});

// dunst, as configured here, reads no markup: the body goes as plain text
// (the markup case is in notification-service.test.mjs).
test('a notification reaches the notification daemon with its body as it is', async () => {
  const title = 'Alice dans #général';
  const body = '<b>gras</b> & <a href="https://x">lien</a>';
  const r = run(`
    new Notification(${JSON.stringify(title)}, { body: ${JSON.stringify(body)} });
    await T.notification.sendNotification({ title: 'Deuxième', body: 'texte' });
    report('sent', true);
  `);
  await r.report('sent');
  await waitFor(() => r.calls('notification.show').filter((c) => c.outcome === 'ok').length === 2, { what: 'both shown' });
  await desktop.x('dunstctl', ['close-all']);
  const history = await waitFor(async () => {
    const h = JSON.parse(await desktop.x('dunstctl', ['history'])).data[0];
    return h.find((n) => n.summary.data === title) && h;
  }, { what: 'notification in dunst history' });
  const n = history.find((x) => x.summary.data === title);
  assert.equal(n.appname.data, 'Ostrel');
  assert.equal(n.body.data, body);
  assert.ok(history.some((x) => x.summary.data === 'Deuxième' && x.body.data === 'texte'));
  await r.app.kill();
});

test('notifications on screen are tracked, replaced, closed and reported closed', async () => {
  const displayed = async () => Number((await desktop.x('dunstctl', ['count', 'displayed'])).trim());
  await desktop.x('dunstctl', ['close-all']);
  await waitFor(async () => (await displayed()) === 0, { what: 'dunst empty' });
  // The page goes on each time the test closes a notification in the
  // daemon, as a user would (dunstctl close).
  const r = run(`
    const N = T.notification;
    const until = async (f) => { while (!f()) await new Promise((ok) => setTimeout(ok, 50)); };
    const closes = [];
    const listener = await N.onClosed((e) => closes.push(e));
    const ids = [await N.sendNotification({ title: 'Un', body: 'premier' }),
      await N.sendNotification({ title: 'Deux', body: 'second', id: 42 }),
      await N.sendNotification({ title: 'Trois', body: 'troisième' })];
    await N.sendNotification({ title: 'Deux bis', body: '<i>remplacé</i>', id: 42 });
    report('three', { ids, active: await N.getActive() });
    await until(() => closes.length === 1);
    const left = await N.getActive();
    report('dismissed', { active: left, closes: closes.slice() });
    await N.removeActive([{ id: left[0].id }]);
    report('removed', { active: await N.getActive(), closes: closes.slice() });
    await until(() => closes.length === 3);
    report('checks', {
      active: await N.getActive(),
      pending: await N.getPending(),
      scheduled: await failure(T.invoke('notification.show', { title: 'x', schedule: { at: 1 } })),
      badIds: await failure(T.invoke('notification.remove_active', { notifications: ['x'] })),
      unknownId: await failure(N.removeActive([999])),
      otherEvent: await failure(T.invoke('notification.register_listener', { event: 'actionPerformed' }, { channel: T.channel() })),
      channel: await failure(T.invoke('notification.create_channel', { id: 'c', name: 'c' })),
      actionTypes: await failure(T.invoke('notification.register_action_types', { types: [] })),
    });
    await listener.unregister();
    const n = new Notification('Quatre', { body: 'constructeur' });
    await new Promise((ok) => { n.onshow = ok; });
    const constructed = await N.getActive();
    const closedByPage = new Promise((ok) => { n.addEventListener('close', ok); });
    n.close();
    await closedByPage;
    await N.sendNotification({ title: 'Cinq', body: 'dernier' });
    await N.sendNotification({ title: 'Six', body: 'dernier' });
    const beforeAll = (await N.getActive()).length;
    await N.removeAllActive();
    report('end', { constructed, beforeAll, active: await N.getActive(), closes: closes.length });
  `);
  const three = await r.report('three');
  const [a, b, c] = three.ids;
  assert.equal(b, 42);
  assert.ok(Number.isInteger(a) && Number.isInteger(c) && a !== c && a !== 42 && c !== 42);
  assert.deepEqual(three.active.map((n) => [n.id, n.title, n.body]),
    [[a, 'Un', 'premier'], [c, 'Trois', 'troisième'], [42, 'Deux bis', '<i>remplacé</i>']]);
  assert.equal(await displayed(), 3, 'the second id 42 took the place of the first');

  await desktop.x('dunstctl', ['close']);
  const dismissed = await r.report('dismissed');
  assert.equal(dismissed.closes.length, 1);
  assert.equal(dismissed.closes[0].reason, 'dismissed');
  assert.equal(dismissed.active.length, 2);
  assert.ok(!dismissed.active.some((n) => n.id === dismissed.closes[0].id));

  const removed = await r.report('removed');
  assert.deepEqual(removed.active.map((n) => n.id), [dismissed.active[1].id]);
  assert.deepEqual(removed.closes[1], { id: dismissed.active[0].id, reason: 'closed' });
  assert.equal(await displayed(), 1);

  await desktop.x('dunstctl', ['close']);
  const checks = await r.report('checks');
  assert.deepEqual(checks.active, []);
  assert.deepEqual(checks.pending, []);
  assert.match(checks.scheduled, /^refused: .*scheduled/);
  assert.match(checks.badIds, /^refused: /);
  assert.equal(checks.unknownId, 'served', 'an id no longer on screen is already closed');
  assert.match(checks.otherEvent, /^refused: /);
  assert.match(checks.channel, /^refused: .*not provided/);
  assert.match(checks.actionTypes, /^refused: .*not provided/);

  const end = await r.report('end');
  assert.deepEqual(end.constructed.map((n) => [n.title, n.body]), [['Quatre', 'constructeur']]);
  assert.equal(end.beforeAll, 2);
  assert.deepEqual(end.active, []);
  assert.equal(end.closes, 3, 'no event after the listener was removed');
  await waitFor(async () => (await displayed()) === 0, { what: 'every notification closed in the daemon' });
  // Closed notifications go to the daemon's history.
  const history = JSON.parse(await desktop.x('dunstctl', ['history'])).data[0];
  const replaced = history.find((n) => n.summary.data === 'Deux bis');
  assert.equal(replaced.body.data, '<i>remplacé</i>');
  await r.app.kill();
});

test('the URL opener hands the exact address to the default browser, and only http(s)', async () => {
  const home = makeHome();
  cleanups.push(() => home.remove());
  const browser = fakeBrowser(home);

  const url = "https://example.org/chemin/d'accès?q=1&r=$(id);x=`id`#frag";
  const script = join(home.dir, 'scenario.js');
  const log = join(home.dir, 'calls.log');
  writeFileSync(script, `(async () => {
    const T = window.ostrelNative;
    const out = {};
    for (const u of ${JSON.stringify([url, 'http://example.org/', 'https://example.org/50%-off', 'mailto:a@example.org', 'file:///etc/passwd', ' https://x', 'HTTPS://example.org/', 'https://'])})
      out[u] = await T.opener.openUrl(u).then(() => 'served', (e) => 'refused: ' + e.message);
    // A click on a link with target _blank goes to the browser as well.
    document.getElementById('blank-link').click();
    T.invoke('test.report', { name: 'open', value: out }).catch(() => {});
  })();`);
  // The user's own language, which the program itself does not speak.
  const app = launch(desktop, { exe: EXE, home, env: { OSTREL_TEST_PAGE_SCRIPT: script, OSTREL_TEST_CALL_LOG: log, OSTREL_TEST_INVOKE_KEY: KEY, LANGUAGE: 'de_DE:de' } });
  cleanups.push(() => app.kill('SIGKILL'));
  const result = await waitFor(() => {
    const e = existsSync(log) && readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l))
      .find((x) => x.cmd === 'test.report' && x.args.name === 'open');
    return e && e.args.value;
  }, { what: () => `open report: ${app.output()}` });
  assert.equal(result[url], 'served');
  assert.equal(result['http://example.org/'], 'served');
  assert.equal(result['https://example.org/50%-off'], 'served', 'a stray % as browsers take it');
  for (const u of ['mailto:a@example.org', 'file:///etc/passwd', ' https://x', 'HTTPS://example.org/', 'https://'])
    assert.match(result[u], /^refused: /, u);
  await waitFor(() => browser.opened().length >= 4, { what: 'browser started four times' });
  await sleep(500);
  assert.deepEqual(browser.opened().sort(), [url, 'http://example.org/', 'https://example.org/50%-off', 'https://example.org/blank?x=1'].sort());
  // The browser starts in the user's language, not the program's French.
  assert.deepEqual(browser.languages(), Array(4).fill('de_DE:de'));
  await app.kill();
});

test('attention marks the window urgent until it gets the focus', async () => {
  const r = run(`
    // Once the window has been focused and then minimized by the test.
    const until = async (f) => { while (!f()) await new Promise((ok) => setTimeout(ok, 50)); };
    await until(() => document.hasFocus());
    report('focused', true);
    await until(() => !document.hasFocus());
    report('attention', await failure(T.window.requestUserAttention('informational')));
  `);
  const id = await findWindow(desktop, r.app.pid);
  await waitFor(async () => (await windowInfo(desktop, id)).mapped, { what: 'window shown' });
  await r.report('focused');
  await desktop.x('xdotool', ['windowminimize', '--sync', id]);
  assert.equal(await r.report('attention'), 'served');
  const urgent = async () => /urgency hint bit is set/i.test(await desktop.x('xprop', ['-id', id, 'WM_HINTS']));
  await waitFor(urgent, { what: 'urgency hint' });
  await trayActivate(desktop, r.app.pid);
  await waitFor(async () => !(await urgent()), { what: 'urgency cleared on focus' });
  await r.app.kill();
});

test('a page from another origin gets every call refused, even with the key', async () => {
  const remote = await serve((req, res) => {
    res.setHeader('content-type', 'text/html');
    res.end('<!doctype html><title>ailleurs</title><p>remote</p>');
  });
  const r = run(`
    if (location.protocol === 'http:') {
      const port = window.webkit.messageHandlers.ostrel;
      const send = (cmd, args = {}) => port.postMessage(JSON.stringify({ key: ${JSON.stringify(KEY)}, cmd, args }))
        .then(() => 'served', (e) => 'refused: ' + e);
      const out = { hasT: typeof window.ostrelNative };
      for (const cmd of ['app.version', 'notification.show', 'opener.open_url', 'autostart.enable', 'process.restart',
                         'updater.check', 'window.request_user_attention'])
        out[cmd] = await send(cmd, { url: 'https://example.org/', title: 't' });
      port.postMessage(JSON.stringify({ key: ${JSON.stringify(KEY)}, cmd: 'test.report', args: { name: 'remote', value: out } }))
        .catch(() => {});
    }
  `, { env: { OSTREL_TEST_LOAD_URL: `${remote}/page.html` } });
  const out = await r.report('remote');
  assert.equal(out.hasT, 'undefined');
  for (const [cmd, outcome] of Object.entries(out)) if (cmd !== 'hasT') assert.match(outcome, /^refused: .*not allowed/, cmd);
  assert.equal(r.calls('app.version').filter((c) => c.outcome === 'ok').length, 0);
  assert.equal(existsSync(join(r.home.env.XDG_CONFIG_HOME, 'autostart', 'ostrel.desktop')), false);
  assert.ok(r.app.alive());
  await r.app.kill();
});

// ---- updates ----------------------------------------------------------------

async function signedRelease(dir, bytes) {
  mkdirSync(dir, { recursive: true });
  const installer = join(dir, 'setup.bin');
  writeFileSync(installer, bytes);
  await exec('minisign', ['-G', '-W', '-p', join(dir, 'key.pub'), '-s', join(dir, 'key.sec')]);
  await exec('minisign', ['-S', '-s', join(dir, 'key.sec'), '-m', installer, '-t', 'ostrel 9.0.0']);
  return {
    pubkey: readFileSync(join(dir, 'key.pub')).toString('base64'),
    signature: readFileSync(`${installer}.minisig`).toString('base64'),
  };
}

async function updateServer(release, served) {
  return serve((req, res) => {
    if (req.url === '/app/latest.json') {
      res.setHeader('content-type', 'application/json');
      res.end(JSON.stringify({
        version: '9.0.0', notes: 'Nouveautés', pub_date: '2026-12-01T00:00:00Z',
        platforms: { 'linux-x86_64': { url: `http://127.0.0.1:${req.socket.localPort}/dl/setup.bin`, signature: release.signature } },
      }));
    } else if (req.url === '/dl/setup.bin') {
      res.setHeader('content-length', String(served.length));
      res.end(served);
    } else {
      res.statusCode = 404;
      res.end();
    }
  });
}

function fakeInstaller(outFile) {
  // Records its path and arguments.
  return Buffer.from(`#!/bin/sh\n{ printf '%s\\n' "$0"; for a in "$@"; do printf '%s\\n' "$a"; done; } > '${outFile}'\n` +
    '#' + 'x'.repeat(300000) + '\n');
}

// In one call, or downloaded first and installed afterwards.
for (const [how, install] of [['downloadAndInstall', 'update.downloadAndInstall(() => {})'], ['download, then install', 'update.install()']]) {
  test(`a signed update is downloaded with progress, verified and handed to the installer; the program exits 0 (${how})`, async () => {
    const home = makeHome();
    cleanups.push(() => home.remove());
    const out = join(home.dir, 'installer-ran.txt');
    const bytes = fakeInstaller(out);
    const release = await signedRelease(join(home.dir, 'release'), bytes);
    const base = await updateServer(release, bytes);
    const r = run(`
      const update = await T.updater.check();
      report('offer', update && { version: update.version, current: update.currentVersion, notes: update.notes });
      const events = [];
      await update.download((e) => events.push(e));
      report('events', events);
      await ${install};
    `, { args: ['--minimized', 'un argument'], env: {
      OSTREL_TEST_UPDATE_ENDPOINT: `${base}/app/latest.json`, OSTREL_TEST_UPDATE_PUBKEY: release.pubkey,
    } });
    assert.deepEqual(await r.report('offer'), { version: '9.0.0', current: '0.1.0', notes: 'Nouveautés' });
    const events = await r.report('events');
    assert.deepEqual(events[0], { event: 'Started', data: { contentLength: bytes.length } });
    assert.deepEqual(events.at(-1), { event: 'Finished' });
    assert.equal(events.filter((e) => e.event === 'Progress').reduce((n, e) => n + e.data.chunkLength, 0), bytes.length);

    const end = await ended(r.app);
    assert.deepEqual([end.code, end.signal], [0, null]);
    await waitFor(() => existsSync(out) && readFileSync(out, 'utf8').split('\n').length >= 4, { what: 'installer started' });
    const [path, ...args] = readFileSync(out, 'utf8').split('\n').filter((l, i, a) => i < a.length - 1);
    cleanups.push(() => rmSync(dirname(path), { recursive: true, force: true }));
    assert.deepEqual(args, ['--passive', '--minimized', 'un argument']);
    assert.equal(basename(path), 'ostrel-installer');
    assert.match(basename(dirname(path)), /^ostrel-update-/);
    assert.equal(statSync(dirname(path)).mode & 0o777, 0o700);
    assert.deepEqual(readFileSync(path), bytes);
  });
}

test('a tampered installer is refused and nothing is started', async () => {
  const home = makeHome();
  cleanups.push(() => home.remove());
  const out = join(home.dir, 'installer-ran.txt');
  const bytes = fakeInstaller(out);
  const release = await signedRelease(join(home.dir, 'release'), bytes);
  const tampered = Buffer.from(bytes);
  tampered[tampered.length - 2] ^= 1;
  const base = await updateServer(release, tampered);
  const r = run(`
    const update = await T.updater.check();
    report('install', await failure(update.downloadAndInstall(() => {})));
  `, { env: { OSTREL_TEST_UPDATE_ENDPOINT: `${base}/app/latest.json`, OSTREL_TEST_UPDATE_PUBKEY: release.pubkey } });
  assert.match(await r.report('install'), /^refused: .*does not verify/);
  await sleep(500);
  assert.ok(r.app.alive());
  assert.equal(existsSync(out), false);
  await r.app.kill();
});

// The updater's HTTP library and its TLS libraries stay out of the start.
test('libcurl is loaded when the updater first runs, not at start', async () => {
  const endpoint = await serve((req, res) => {
    res.setHeader('content-type', 'application/json');
    res.end(JSON.stringify({ version: '0.1.0', notes: '', pub_date: '', platforms: {} }));
  }) + '/app/latest.json';
  const r = run(`
    report('ready', true);
    await new Promise((ok) => setTimeout(ok, 3000));
    report('check', await T.updater.check().then((u) => u && u.version, (e) => 'failed: ' + e.message));
  `, { env: { OSTREL_TEST_UPDATE_ENDPOINT: endpoint } });
  const curlMapped = () => /\/libcurl[^/\n]*\.so/.test(readFileSync(`/proc/${r.app.pid}/maps`, 'utf8'));
  await r.report('ready');
  assert.equal(curlMapped(), false, 'libcurl mapped at start');
  assert.equal(await r.report('check'), null);
  assert.equal(curlMapped(), true, 'the update check did not go through libcurl');
  await r.app.kill();
});

test('without a usable libcurl the update check fails with a clear error and the program goes on', async () => {
  const libs = mkdtempSync(join(tmpdir(), 'ostrel-nocurl-'));
  cleanups.push(() => rmSync(libs, { recursive: true, force: true }));
  writeFileSync(join(libs, 'libcurl.so.4'), 'not a library');
  const r = run(`
    report('check', await failure(T.updater.check()));
    report('again', await failure(T.updater.check()));
    report('version', await T.app.getVersion());
  `, { env: { LD_LIBRARY_PATH: libs, OSTREL_TEST_UPDATE_ENDPOINT: 'http://127.0.0.1:9/app/latest.json' } });
  assert.match(await r.report('check'), /^refused: update: cannot load libcurl\.so\.4/);
  assert.match(await r.report('again'), /cannot load libcurl\.so\.4/);
  assert.equal(await r.report('version'), '0.1.0');
  assert.ok(r.app.alive());
  await r.app.kill();
});

// ---- restart ------------------------------------------------------------------

// Processes of the test build that run with this home's runtime folder.
function instances(home, exe = EXE) {
  const found = [];
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (readlinkSync(`/proc/${pid}/exe`) !== exe) continue;
      if (readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`XDG_RUNTIME_DIR=${home.env.XDG_RUNTIME_DIR}`))
        found.push(Number(pid));
    } catch { /* gone */ }
  }
  return found;
}

test('restart leaves exactly one running instance with a new process id', async () => {
  const r = run(`
    report('started:' + (await T.app.getVersion()) + ':' + localStorage.getItem('restarted'), true);
    if (!localStorage.getItem('restarted')) {
      localStorage.setItem('restarted', '1');
      await T.process.relaunch();
    }
  `, { args: ['--minimized'] });
  const end = await ended(r.app);
  assert.deepEqual([end.code, end.signal], [0, null]);
  await waitFor(() => instances(r.home).length === 1, { what: 'the new instance' });
  const [pid] = instances(r.home);
  assert.notEqual(pid, r.app.pid);
  await r.report('started:0.1.0:1');
  // still hidden when it restarted: hidden again
  assert.deepEqual(commandLine(pid).slice(1), ['--minimized']);
  await sleep(1000);
  assert.deepEqual(instances(r.home), [pid]);
  cleanups.push(() => { try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ } });
  process.kill(pid, 'SIGTERM');
});

// The command line of a running process, one argument an entry.
const commandLine = (pid) => readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').slice(0, -1);

test('a restart comes back as the window was: started at login and opened since, the next start shows it', async () => {
  // started hidden, as at login; a later start brings the window forward,
  // and the page, seeing itself shown, restarts the program
  const r = run(`
    report('started:' + localStorage.getItem('restarted') + ':' + document.visibilityState, true);
    if (!localStorage.getItem('restarted')) {
      while (document.hidden) await new Promise((ok) => setTimeout(ok, 50));
      localStorage.setItem('restarted', '1');
      await T.process.relaunch();
    }
  `, { args: ['--minimized', 'autre'] });
  await r.report('started:null:hidden');
  const second = launch(desktop, { exe: EXE, home: r.home, args: [] });
  cleanups.push(() => second.kill('SIGKILL'));
  const end = await ended(r.app);
  assert.deepEqual([end.code, end.signal], [0, null]);
  await waitFor(() => instances(r.home).length === 1, { what: 'the new instance' });
  const [pid] = instances(r.home);
  cleanups.push(() => { try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ } });
  assert.deepEqual(commandLine(pid).slice(1), ['autre']);
  await r.report('started:1:visible');
  process.kill(pid, 'SIGTERM');
});

test('a program replaced on disk while it runs registers and restarts the new one at the same path', async () => {
  const home = makeHome();
  cleanups.push(() => home.remove());
  const exe = join(home.dir, 'bin', 'ostrel-testhooks');
  mkdirSync(dirname(exe));
  copyFileSync(EXE, exe);
  chmodSync(exe, 0o755);
  const script = join(home.dir, 'scenario.js');
  const log = join(home.dir, 'calls.log');
  // The page waits until the test has replaced the program (it then finds an
  // autostart entry the test wrote), registers it again and restarts.
  writeFileSync(script, `(async () => {
    const T = window.ostrelNative;
    if (localStorage.getItem('restarted')) {
      T.invoke('test.report', { name: 'again', value: true }).catch(() => {});
      return;
    }
    while (!(await T.autostart.isEnabled())) await new Promise((ok) => setTimeout(ok, 50));
    await T.autostart.enable();
    localStorage.setItem('restarted', '1');
    await T.process.relaunch();
  })();`);
  const app = launch(desktop, { exe, home, args: ['--minimized'],
    env: { OSTREL_TEST_PAGE_SCRIPT: script, OSTREL_TEST_CALL_LOG: log, OSTREL_TEST_INVOKE_KEY: KEY } });
  cleanups.push(() => app.kill('SIGKILL'));
  await waitFor(() => existsSync(log) && readFileSync(log, 'utf8').includes('autostart.is_enabled'), { what: 'page running' });
  copyFileSync(EXE, `${exe}.new`);
  chmodSync(`${exe}.new`, 0o755);
  renameSync(`${exe}.new`, exe);
  assert.match(readlinkSync(`/proc/${app.pid}/exe`), / \(deleted\)$/);
  const entry = join(home.env.XDG_CONFIG_HOME, 'autostart', 'ostrel.desktop');
  mkdirSync(dirname(entry), { recursive: true });
  writeFileSync(entry, '[Desktop Entry]\nType=Application\nName=Ostrel\nExec=/nowhere\n');

  const end = await ended(app);
  assert.deepEqual([end.code, end.signal], [0, null], app.output());
  assert.match(readFileSync(entry, 'utf8'), new RegExp(`^Exec=${exe.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} --minimized$`, 'm'));
  await waitFor(() => instances(home, exe).length === 1, { what: 'the new program started' });
  const [pid] = instances(home, exe);
  cleanups.push(() => { try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ } });
  await waitFor(() => readFileSync(log, 'utf8').includes('"again"'), { what: 'the new program runs the page' });
  process.kill(pid, 'SIGTERM');
});
