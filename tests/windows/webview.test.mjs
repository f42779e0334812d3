// The WebView2 host of the Windows program under Wine, against the
// stand-in runtime (tests/windows/webview2_standin/) loaded by the real
// WebView2Loader.dll: what the page is served and how the runtime may keep
// it, where it may go, the bridge over web messages, permissions, the
// context menu, saved attachments, page-process failures, the page's
// visibility, the end of the session, and start-up without a usable runtime.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
  existsSync, mkdtempSync, readFileSync, appendFileSync, rmSync, writeFileSync, mkdirSync, readdirSync,
} from 'node:fs';
import { join, isAbsolute } from 'node:path';
import { startDesktop, waitFor, closeWindow, pixel, ROOT } from '../support/shell.mjs';
import { emptyPrefix, userFolder as prefixUser, wineEnv as prefixEnv } from './support/wine.mjs';
import { checkRefs, checkReleasedAll } from './support/refs.mjs';

const BUILD = (() => {
  const d = process.env.OSTREL_WINDOWS_BUILD_DIR || 'build-windows';
  return isAbsolute(d) ? d : join(ROOT, d);
})();
const DRIVER = join(BUILD, 'tests', 'ostrel-webview-test.exe');
// The same around the page of a next build (its app.js changed).
const NEXT_DRIVER = join(BUILD, 'tests', 'ostrel-webview-test-next.exe');
const PROBE = join(BUILD, 'tests', 'ostrel-window-probe.exe');
const PROGRAM = join(BUILD, 'ostrel.exe');
const WINE64 = process.env.OSTREL_WINE64 || '/usr/lib/wine/wine64';
const ORIGIN = 'https://ostrel.localhost';
// The bridge core's mark for the document the tests play.
const PAGE_MARK = 'c0e';
const skip = !existsSync(DRIVER) && `${DRIVER} is not built (no WebView2 SDK?)`;

const winPath = (p) => `Z:${p.replace(/\//g, '\\')}`;

let desktop;
let prefix;
const wineEnv = () => prefixEnv(prefix, desktop.env);
const userFolder = () => prefixUser(wineEnv());

before(async () => {
  if (skip) return;
  desktop = await startDesktop();
  prefix = join(BUILD, 'wine', 'webview');
  emptyPrefix(prefix);
  await new Promise((resolve) => {
    spawn(WINE64, ['wineboot', '--init'], { env: wineEnv(), stdio: 'ignore' }).on('exit', resolve);
  });
});

after(async () => {
  if (skip) return;
  await new Promise((resolve) => spawn('wineserver', ['-k'], { env: wineEnv(), stdio: 'ignore' }).on('exit', resolve));
  await desktop.close();
});

// One run of the test program with a stand-in runtime (`runtime`: "current",
// "old", or null for none) and a folder of its own for the stand-in's log
// and its count of references; `data` names a user data folder to share
// between runs. Stopping it fails when the program misused an object of the
// runtime; `releasedAll()` checks that a program that ended held none.
function startHost(runtime = 'current', exe = DRIVER, { args = [], data, env: extra = {} } = {}) {
  const dir = mkdtempSync(join(BUILD, 'wine', 'run-'));
  writeFileSync(join(dir, 'commands'), '');
  const env = {
    ...wineEnv(),
    OSTREL_STANDIN_DIR: winPath(dir),
    OSTREL_TEST_SERVICES_LOG: winPath(join(dir, 'services')),
    OSTREL_TEST_DATA: winPath(data ?? join(dir, 'data')),
    OSTREL_TEST_DOWNLOADS: winPath(join(dir, 'downloads')),
    OSTREL_WEBVIEW2_REFS: winPath(join(dir, 'refs')),
    ...extra,
  };
  mkdirSync(join(dir, 'downloads'));
  if (runtime) env.WEBVIEW2_BROWSER_EXECUTABLE_FOLDER = winPath(join(BUILD, 'tests', `webview2-standin-${runtime}`));
  const child = spawn(WINE64, [exe, ...args], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  const read = (name) => (existsSync(join(dir, name)) ? readFileSync(join(dir, name), 'utf8') : '');
  const log = () => read('log').split('\n').filter(Boolean);
  return {
    dir,
    env,
    child,
    exited,
    stderr: () => stderr,
    log,
    services: () => read('services').split('\n').filter(Boolean),
    send: (...lines) => appendFileSync(join(dir, 'commands'), lines.map((l) => `${l}\n`).join('')),
    // Waits for the first log line from `from` on that `match`es; its index.
    async waitLog(match, { from = 0, what = String(match) } = {}) {
      const test = typeof match === 'string' ? (l) => l === match : (l) => match.test(l);
      const found = await waitFor(() => {
        const i = log().findIndex((l, n) => n >= from && test(l));
        return i >= 0 ? i + 1 : 0;
      }, { timeout: 30000, what });
      return found - 1;
    },
    // Runs another program of the same Windows session; its exit status.
    run: (program, programArgs = []) => new Promise((resolve) => {
      spawn(WINE64, [program, ...programArgs], { env, stdio: 'ignore' }).on('exit', resolve);
    }),
    releasedAll: () => checkReleasedAll(join(dir, 'refs')),
    // The window probe's answer: { code, out }.
    probe: (probeArgs) => new Promise((resolve) => {
      const p = spawn(WINE64, [PROBE, ...probeArgs], { env, stdio: ['ignore', 'pipe', 'ignore'] });
      let out = '';
      p.stdout.on('data', (d) => (out += d));
      p.on('exit', (code) => resolve({ code, out: out.trim() }));
    }),
    async stop() {
      if (child.exitCode === null) child.kill('SIGKILL');
      await exited;
      try {
        checkRefs(join(dir, 'refs'));
      } finally {
        rmSync(dir, { recursive: true, force: true });
      }
    },
  };
}

// The page once loaded: the host has injected its scripts and navigated.
async function loadedHost(exe = DRIVER, options = {}) {
  const host = startHost('current', exe, options);
  try {
    await host.waitLog(`navigation ${ORIGIN}/index.html allowed`);
  } catch (e) {
    await host.stop();
    throw new Error(`${e.message}\n${host.stderr()}`);
  }
  const key = /const KEY = '([0-9a-f]{64})'/.exec(readFileSync(join(host.dir, 'script-2.js'), 'utf8'))?.[1];
  assert.ok(key, 'the core script carries the invoke key');
  let next = 1;
  // Posts one call as the page's transport does (with the core's mark for
  // its document when it names a channel); resolves with the answer.
  host.call = async (cmd, args = {}, { source = `${ORIGIN}/index.html`, withKey = key, channel } = {}) => {
    const id = next++;
    const from = host.log().length;
    const call = JSON.stringify({ key: withKey, cmd, args, channel, doc: channel === undefined ? undefined : PAGE_MARK });
    host.send(`message ${source} ${JSON.stringify({ id, call })}`);
    const at = await host.waitLog(new RegExp(`^post \\{.*"id":${id}[,}]`), { from, what: `answer ${id} (${cmd})` });
    return JSON.parse(host.log()[at].slice('post '.length));
  };
  // Asks for a file as the page does: { status, body (the file the page
  // gets), headers }; status "cached" when the runtime used its kept copy
  // without asking.
  host.fetch = async (path) => {
    const from = host.log().length;
    host.send(`request ${ORIGIN}${path}`);
    const at = await host.waitLog(new RegExp(`^response ${ORIGIN}${path} `), { from });
    const [, status, body, headers = ''] = /^response \S+ (\S+) .*?(body-\d+)(?: (.*))?$/.exec(host.log()[at]);
    return {
      status: status === 'cached' ? status : Number(status),
      body: readFileSync(join(host.dir, body)),
      headers: Object.fromEntries(headers.split('||').filter(Boolean)
        .map((h) => [h.slice(0, h.indexOf(': ')), h.slice(h.indexOf(': ') + 2)])),
    };
  };
  return host;
}

function pageFile(name) {
  return readFileSync(join(BUILD, 'page', name));
}
const hashOf = (name) => `'sha256-${createHash('sha256').update(pageFile(name)).digest('base64')}'`;

test('the web view is set up locked down and the page loaded at its https origin', { skip }, async (t) => {
  const host = await loadedHost();
  t.after(() => host.stop());
  const log = host.log();
  for (const line of [
    'setting AreDevToolsEnabled 0',
    'setting IsStatusBarEnabled 0',
    'setting IsZoomControlEnabled 0',
    'setting IsBuiltInErrorPageEnabled 0',
    'setting AreBrowserAcceleratorKeysEnabled 0',
    `filter ${ORIGIN}/* 0`,
    'visible 1',
    // The runtime's own texts in the page's language.
    'language fr',
  ]) assert.ok(log.includes(line), line);
  assert.match(log.find((l) => l.startsWith('bounds ')), /^bounds 0 0 \d+ \d+$/);
  // The web view follows the window's client area.
  const [window] = await waitFor(() => visibleWindows('Ostrel').then((w) => w.length === 1 && w), { what: 'the window' });
  const from = host.log().length;
  await desktop.x('xdotool', ['windowsize', window, '700', '600']);
  const at = await host.waitLog(/^bounds 0 0 \d+ \d+$/, { from, what: 'new bounds' });
  const [, , right, bottom] = host.log()[at].slice('bounds '.length).split(' ').map(Number);
  assert.ok(right <= 700 && right > 600 && bottom <= 600 && bottom > 500, host.log()[at]);
  // Every script injected before the page loads, the transport first, its
  // origin filled in.
  const scripts = log.filter((l) => l.startsWith('script '));
  assert.equal(scripts.length, 8);
  assert.ok(log.indexOf(scripts.at(-1)) < log.indexOf(`load ${ORIGIN}/index.html`));
  const transport = readFileSync(join(host.dir, 'script-1.js'), 'utf8');
  assert.match(transport, /__ostrelPort/);
  assert.match(transport, new RegExp(`location\\.origin !== '${ORIGIN}'`));
});

test('requests are answered from the embedded files with their headers', { skip }, async (t) => {
  const host = await loadedHost();
  t.after(() => host.stop());
  const responses = {};
  for (const path of ['/index.html', '/app.js', '/fonts/geist.woff2', '/nope']) responses[path] = await host.fetch(path);
  const doc = responses['/index.html'];
  assert.equal(doc.status, 200);
  assert.deepEqual(doc.body, pageFile('index.html'));
  assert.equal(doc.headers['Content-Type'], 'text/html');
  assert.equal(doc.headers['Cache-Control'], 'no-cache');
  assert.match(doc.headers.ETag, /^"[\w-]{22}\.[0-9a-f]{16}"$/);
  assert.ok(doc.headers['Content-Security-Policy'].startsWith(
    `default-src 'self'; script-src 'self' ${hashOf('config.js')} ${hashOf('crypto.js')} ${hashOf('app.js')}; `));
  assert.match(doc.headers['Content-Security-Policy'], /frame-ancestors 'none'$/);
  const app = responses['/app.js'];
  assert.equal(app.headers['Content-Type'], 'text/javascript');
  assert.equal(app.headers['Content-Security-Policy'], undefined);
  assert.deepEqual(app.body, pageFile('app.js'));
  assert.equal(responses['/fonts/geist.woff2'].headers['Content-Type'], 'application/font-woff');
  // A path that names no file gets the document, under its policy.
  assert.equal(responses['/nope'].status, 200);
  assert.deepEqual(responses['/nope'].body, pageFile('index.html'));
  assert.equal(responses['/nope'].headers['Content-Security-Policy'], doc.headers['Content-Security-Policy']);
  // Other origins are not ours to answer.
  host.send('request https://example.org/index.html');
  await host.waitLog('response https://example.org/index.html unfiltered');
});

// The runtime keeps files in the user data folder between runs: a new
// build's must be the ones used.
test("after a restart on the same user data, the next build's files are the ones used", { skip }, async (t) => {
  const data = mkdtempSync(join(BUILD, 'wine', 'data-'));
  t.after(() => rmSync(data, { recursive: true, force: true }));
  const first = await loadedHost(DRIVER, { data });
  const fresh = await first.fetch('/app.js');
  assert.equal(fresh.status, 200);
  assert.deepEqual(fresh.body, pageFile('app.js'));
  // The same build asked again: the kept copy, checked by its tag.
  const again = await first.fetch('/app.js');
  assert.equal(again.status, 304);
  assert.deepEqual(again.body, pageFile('app.js'));
  const doc = await first.fetch('/index.html');
  await first.stop();

  const next = await loadedHost(NEXT_DRIVER, { data });
  t.after(() => next.stop());
  const changed = readFileSync(join(BUILD, 'tests', 'page-next', 'app.js'));
  assert.notDeepEqual(changed, pageFile('app.js'));
  const taken = await next.fetch('/app.js');
  assert.equal(taken.status, 200);
  assert.deepEqual(taken.body, changed);
  // The document is the same file under the next build's policy (the
  // changed script's hash): sent again too.
  const nextDoc = await next.fetch('/index.html');
  assert.equal(nextDoc.status, 200);
  assert.notEqual(nextDoc.headers['Content-Security-Policy'], doc.headers['Content-Security-Policy']);
  // Files the next build did not change: the kept copy.
  assert.equal((await next.fetch('/style.css')).status, 200);
  assert.equal((await next.fetch('/style.css')).status, 304);
});

test('the window never leaves the page and opens no window', { skip }, async (t) => {
  const host = await loadedHost();
  t.after(() => host.stop());
  for (const url of ['https://example.org/', 'http://ostrel.localhost/index.html', 'https://ostrel.localhost.example.org/',
    'file:///C:/windows/win.ini', 'about:blank']) {
    host.send(`navigate ${url}`);
    await host.waitLog(`navigation ${url} cancelled`);
  }
  host.send(`navigate ${ORIGIN}/index.html?room=4#end`);
  await host.waitLog(`navigation ${ORIGIN}/index.html?room=4#end allowed`);
  host.send('new-window https://example.org/');
  await host.waitLog('new-window https://example.org/ refused');
});

test('the context menu keeps editing and spelling; with nothing of that, none opens', { skip }, async (t) => {
  const host = await loadedHost();
  t.after(() => host.stop());
  // A misspelt word in a text field: the suggestions and the editing items.
  host.send('context-menu field');
  await host.waitLog('menu spellCheck,spellCheck,|,cut,copy,paste,|,selectAll');
  // Plain text, nothing selected: no menu at all (not an empty one).
  host.send('context-menu page');
  await host.waitLog('menu none');
});

test('the bridge serves granted calls of our page only', { skip }, async (t) => {
  const host = await loadedHost();
  t.after(() => host.stop());
  assert.deepEqual(await host.call('app.version'), { id: 1, ok: true, value: '0.1.0' });
  // Through a worker thread and back to the window's thread.
  assert.deepEqual(await host.call('autostart.is_enabled'), { id: 2, ok: true, value: true });
  assert.deepEqual(await host.call('opener.open_url', { url: 'https://example.org/a' }), { id: 3, ok: true, value: null });
  assert.deepEqual(host.services(), ['autostart query', 'open https://example.org/a']);

  const refused = [
    await host.call('process.exit'),
    await host.call('App.version'),
    await host.call('voice.microphone_open'),
    await host.call('opener.open_url', { url: 'file:///C:/x' }),
    await host.call('opener.open_url', { url: 'https://example.org/b' }, { withKey: '0'.repeat(64) }),
    await host.call('opener.open_url', { url: 'https://example.org/c' }, { source: 'https://evil.example/' }),
    await host.call('opener.open_url', { url: 'https://example.org/d' }, { source: `${ORIGIN}.evil.example/` }),
  ];
  for (const answer of refused) {
    assert.equal(answer.ok, false, JSON.stringify(answer));
    assert.match(answer.error, /refused|not allowed/);
  }
  assert.deepEqual(host.services(), ['autostart query', 'open https://example.org/a'], 'no service ran for them');
  // An event goes back with the mark of the document that named its
  // channel (the next document drops it, should it be there already).
  const offer = await host.call('updater.check');
  let from = host.log().length;
  assert.equal((await host.call('updater.download', { id: offer.value.id }, { channel: 2 })).ok, false);
  const event = host.log().slice(from).find((l) => l.startsWith('post {"channel"'));
  assert.deepEqual(JSON.parse(event.slice('post '.length)),
    { channel: 2, doc: PAGE_MARK, event: { event: 'Started', data: { contentLength: 7 } } });
  // A new document in the view: the old one's listeners are gone.
  const listener = await host.call('notification.register_listener', { event: 'closed' }, { channel: 1 });
  assert.equal(listener.ok, true);
  host.send(`navigate ${ORIGIN}/index.html?room=2`);
  await host.waitLog(`navigation ${ORIGIN}/index.html?room=2 allowed`);
  assert.equal((await host.call('notification.remove_listener', { id: listener.value })).ok, false);
  // Messages that are no numbered call get no answer at all.
  from = host.log().length;
  host.send(`message ${ORIGIN}/index.html {"cmd":"app.version"}`);
  assert.equal((await host.call('app.name')).value, 'Ostrel');
  assert.deepEqual(host.log().slice(from).filter((l) => l.startsWith('post ')).length, 1);
});

// After a reload the new document numbers its calls from 1 again.
test('an answer owed to a document that is gone never reaches the next one', { skip }, async (t) => {
  const host = await loadedHost();
  t.after(() => host.stop());
  const key = /const KEY = '([0-9a-f]{64})'/.exec(readFileSync(join(host.dir, 'script-2.js'), 'utf8'))[1];
  const post = (doc, cmd) => `message ${ORIGIN}/index.html ${JSON.stringify({ id: 1, doc, call: JSON.stringify({ key, cmd }) })}`;
  // Answered on a worker thread, after the reload that comes in the same
  // moment.
  const from = host.log().length;
  host.send(post('old', 'updater.check'), `navigate ${ORIGIN}/index.html`);
  await host.waitLog(`navigation ${ORIGIN}/index.html allowed`, { from });
  host.send(post('new', 'app.version'));
  const at = await host.waitLog(/^post .*"doc":"new"/, { from });
  assert.deepEqual(JSON.parse(host.log()[at].slice('post '.length)), { id: 1, doc: 'new', ok: true, value: '0.1.0' });
  host.send(post('new', 'app.name'));
  await host.waitLog(/^post .*"Ostrel"/, { from });
  assert.deepEqual(host.log().slice(from).filter((l) => l.includes('"doc":"old"')), []);
  assert.ok(host.services().includes('update check'), 'the old call ran');
});

test("only the page's own attachments are saved, each under a new safe name", { skip }, async (t) => {
  const host = await loadedHost();
  t.after(() => host.stop());
  const downloads = join(host.dir, 'downloads');
  const blob = `blob:${ORIGIN}/6d1f0c2e`;
  const cases = [
    [`${blob} report.pdf`, 'report.pdf'],
    [`${blob} report.pdf`, 'report (1).pdf'],
    [`${blob} con.txt`, '_con.txt'],
    [`${blob} ..\\..\\evil.txt`, 'evil.txt'],
    [`${blob} a:b?.txt`, 'a_b_.txt'],
  ];
  // Each saved as the runtime saves it, its downloads display showing it.
  for (const [command, name] of cases) {
    host.send(`download ${command}`);
    await host.waitLog(`download ${blob} saved ${winPath(join(downloads, name))} shown`);
  }
  for (const url of ['https://example.org/setup.exe', 'blob:https://evil.example/6d1f', `blob:${ORIGIN}.evil.example/6d1f`]) {
    host.send(`download ${url} x.txt`);
    await host.waitLog(`download ${url} cancelled`);
  }
  // A save that fails leaves nothing behind.
  host.send(`download ${blob} lost.txt fail`);
  await host.waitLog(`download ${blob} interrupted ${winPath(join(downloads, 'lost.txt'))} shown`);
  assert.deepEqual(readdirSync(downloads).sort(), cases.map(([, name]) => name).sort());
  for (const name of readdirSync(downloads)) assert.equal(readFileSync(join(downloads, name), 'utf8'), 'saved by the stand-in');
});

// The runtime holds a file it judges dangerous until the user decides in
// its downloads display.
test('a dangerous download waits for the user in the downloads display; undecided, it leaves nothing', { skip }, async (t) => {
  const host = await loadedHost();
  t.after(() => host.stop());
  const downloads = join(host.dir, 'downloads');
  const blob = `blob:${ORIGIN}/6d1f0c2e`;
  const setup = winPath(join(downloads, 'setup.exe'));
  host.send(`download ${blob} setup.exe dangerous`);
  await host.waitLog(`download ${blob} awaiting ${setup} shown`);
  assert.deepEqual(readdirSync(downloads), ['setup.exe'], 'the name is taken meanwhile');
  host.send('download-decision discard');
  await host.waitLog(`download ${blob} interrupted ${setup} discard`);
  assert.deepEqual(readdirSync(downloads), []);
  host.send(`download ${blob} setup.exe dangerous`, 'download-decision keep');
  await host.waitLog(`download ${blob} saved ${setup} keep`);
  assert.equal(readFileSync(join(downloads, 'setup.exe'), 'utf8'), 'saved by the stand-in');
  // Still undecided when the program ends: the reserved file goes.
  host.send(`download ${blob} tool.msi dangerous`);
  await host.waitLog(`download ${blob} awaiting ${winPath(join(downloads, 'tool.msi'))} shown`);
  await closeProgram(host);
  assert.equal(await host.exited, 0);
  host.releasedAll();
  assert.deepEqual(readdirSync(downloads), ['setup.exe']);
});

test('permissions: microphone and notifications for our page, nothing else', { skip }, async (t) => {
  const host = await loadedHost();
  t.after(() => host.stop());
  // The runtime names the origin of the content that asks.
  const cases = [
    [ORIGIN, 1, 'allow'], // microphone
    [`${ORIGIN}/`, 1, 'allow'],
    [ORIGIN, 4, 'allow'], // notifications
    [ORIGIN, 2, 'deny'], // camera
    [ORIGIN, 3, 'deny'], // location
    [ORIGIN, 6, 'deny'], // clipboard reading
    [`${ORIGIN}/index.html`, 1, 'deny'],
    [`${ORIGIN}.evil.example`, 1, 'deny'],
    ['http://ostrel.localhost', 1, 'deny'],
    ['https://evil.example', 1, 'deny'],
    ['https://evil.example/', 4, 'deny'],
  ];
  for (const [url, kind, state] of cases) {
    host.send(`permission ${url} ${kind}`);
    await host.waitLog(`permission ${url} ${kind} ${state}`);
  }
});

// Presses `keys` in the question once it has the keyboard.
async function answer(dialog, keys, done, what) {
  await waitFor(async () => {
    await desktop.x('xdotool', ['windowactivate', '--sync', dialog]).catch(() => {});
    return (await desktop.x('xdotool', ['getactivewindow'])).trim() === dialog;
  }, { what: 'the question to take the keyboard' });
  await desktop.x('xdotool', ['key', '--clearmodifiers', ...keys]);
  await waitFor(done, { what });
}

const loads = (host) => host.log().filter((l) => l === `load ${ORIGIN}/index.html`).length;

// The page reports its background, as it does at each start and change
// of theme: each report reaches the web view (put_DefaultBackgroundColor).
// Two per web view, so that a reference the report's path takes or gives
// up once too often shows in the count at the program's end.
async function reportBackgrounds(host, colours = ['#fafafa', '#131315']) {
  for (const colour of colours) {
    const from = host.log().length;
    host.send(`message ${ORIGIN}/index.html ${JSON.stringify({ pageBackground: colour })}`);
    await host.waitLog(`background FF${colour.slice(1).toUpperCase()}`, { from });
  }
}

async function visibleWindows(title) {
  const out = await desktop.x('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`]).catch(() => '');
  return out.split('\n').filter(Boolean);
}

// Alt+F4 on the program's window until the program has ended.
async function closeProgram(host) {
  await waitFor(async () => {
    const [window] = await visibleWindows('Ostrel');
    if (window) {
      await desktop.x('xdotool', ['windowactivate', '--sync', window]).catch(() => {});
      await desktop.x('xdotool', ['key', '--clearmodifiers', 'alt+F4']).catch(() => {});
    }
    return host.child.exitCode !== null || Promise.race([host.exited, new Promise((r) => setTimeout(r, 1000))]);
  }, { what: 'the program to end' });
}

test('a failed page process reloads the page; three within a minute bring the question', { skip }, async (t) => {
  const host = await loadedHost();
  t.after(() => host.stop());
  const windows = await waitFor(async () => (await visibleWindows('Ostrel')).length === 1 && visibleWindows('Ostrel'),
    { what: 'the window' });
  await reportBackgrounds(host);
  // The page's process, then the whole browser: each time the page again.
  host.send('crash 1');
  await waitFor(() => loads(host) === 2, { what: 'a reload' });
  host.send('crash 0');
  await host.waitLog('close');
  await waitFor(() => loads(host) === 3 && host.log().filter((l) => l.startsWith('environment ')).length === 2,
    { what: 'a new web view' });
  await reportBackgrounds(host);
  // A GPU process failure is the runtime's own business.
  host.send('crash 6');
  host.send('crash 1');
  const question = await waitFor(async () => {
    const now = await visibleWindows('Ostrel');
    return now.length === 2 && now.find((w) => !windows.includes(w));
  }, { what: 'the question' });
  assert.equal(loads(host), 3, 'no reload while asking');
  // « Réessayer » (the button after the default one): one more try,
  // counted afresh.
  await answer(question, ['Tab', 'space'], () => loads(host) === 4, 'a reload after « Réessayer »');
  for (let n = 0; n < 3; n++) host.send('crash 1');
  const again = await waitFor(async () => {
    const now = await visibleWindows('Ostrel');
    return now.length === 2 && now.find((w) => !windows.includes(w));
  }, { what: 'the question again' });
  assert.equal(loads(host), 6);
  // « Quitter » is the default answer: the program ends with status 0.
  await answer(again, ['Return'], () => host.child.exitCode !== null, 'the end after « Quitter »');
  assert.equal(await host.exited, 0);
  host.releasedAll();
});

// WebView2 reports a page that does not answer every few seconds while it
// stays busy (also on a merely loaded machine).
test('a busy page is left to recover; reloaded only once it has stayed unresponsive for long', { skip }, async (t) => {
  const host = await loadedHost(DRIVER, { env: { OSTREL_TEST_UNRESPONSIVE_MS: '2000' } });
  t.after(() => host.stop());
  const windows = await waitFor(async () => (await visibleWindows('Ostrel')).length === 1 && visibleWindows('Ostrel'),
    { what: 'the window' });
  // Three reports in a row: no reload, no question.
  host.send('crash 2', 'crash 2', 'crash 2');
  await host.fetch('/style.css'); // the reports are handled by now
  assert.equal(loads(host), 1);
  // Still not answering after the patience given: loaded again, once.
  const started = Date.now();
  await waitFor(() => {
    host.send('crash 2');
    return loads(host) === 2;
  }, { interval: 250, what: 'a reload of the hung page' });
  assert.ok(Date.now() - started >= 1500, 'not before the patience given');
  await host.fetch('/style.css');
  assert.equal(loads(host), 2);
  assert.deepEqual(await visibleWindows('Ostrel'), windows, 'no question');
});

// A page hung past the patience is one of the three ends within a minute.
test('a page hung past the patience counts as an end: after two crashes it brings the question, no fourth load', { skip }, async (t) => {
  const host = await loadedHost(DRIVER, { env: { OSTREL_TEST_UNRESPONSIVE_MS: '1000' } });
  t.after(() => host.stop());
  const windows = await waitFor(async () => (await visibleWindows('Ostrel')).length === 1 && visibleWindows('Ostrel'),
    { what: 'the window' });
  for (const n of [2, 3]) {
    host.send('crash 1');
    await waitFor(() => loads(host) === n, { what: `load ${n}` });
  }
  const question = await waitFor(async () => {
    if (loads(host) > 3) return 'loaded again';
    host.send('crash 2');
    const now = await visibleWindows('Ostrel');
    return now.length === 2 && now.find((w) => !windows.includes(w));
  }, { interval: 250, what: 'the question' });
  assert.equal(loads(host), 3, 'no fourth load');
  await answer(question, ['Return'], () => host.child.exitCode !== null, 'the end after « Quitter »');
  assert.equal(await host.exited, 0);
});

test('the program itself shows the page through the runtime and serves its bridge', { skip }, async (t) => {
  const host = await loadedHost(PROGRAM);
  t.after(() => host.stop());
  // Its data under the user's local application data, named from the identifier.
  assert.match(host.log()[0], /^environment \d+ C:\\users\\[^\\]+\\AppData\\Local\\net\.ostrel\.client$/i);
  assert.deepEqual(await host.call('app.version'), { id: 1, ok: true, value: '0.1.0' });
  host.send(`request ${ORIGIN}/index.html`);
  await host.waitLog(new RegExp(`^response ${ORIGIN}/index.html 200 OK .*Content-Security-Policy: default-src`));
});

const visibility = (host) => host.log().filter((l) => l.startsWith('visible ')).map((l) => l === 'visible 1');

// The web view's own window hears nothing of its parent's: the page sees
// itself shown or hidden only as the program tells it.
test('the page is shown exactly while the window is: hidden, minimized, restored, and from the start', { skip }, async (t) => {
  const host = await loadedHost(PROGRAM, { args: ['--minimized'] });
  t.after(() => host.stop());
  assert.deepEqual(visibility(host), [false], 'a start with --minimized: hidden from the start');
  const again = () => host.run(PROGRAM);
  const seen = (shown) => waitFor(() => visibility(host).at(-1) === shown, { what: `visible ${shown ? 1 : 0}` });
  assert.equal(await again(), 0); // a second start brings the window forward
  await seen(true);
  const [window] = await waitFor(() => visibleWindows('Ostrel').then((w) => w.length === 1 && w), { what: 'the window' });
  await closeWindow(desktop, window); // hidden in the notification area
  await seen(false);
  assert.equal(await again(), 0);
  await seen(true);
  await desktop.x('xdotool', ['windowminimize', '--sync', window]);
  await seen(false);
  assert.equal(await again(), 0); // restored
  await seen(true);
  assert.equal(host.child.exitCode, null);
});

// The runtime's own window may hold the focus from before (Alt+Tab back,
// the taskbar): Windows then activates the window without WM_SETFOCUS,
// which under Wine always follows. The probe sends the activation alone,
// while the window itself holds the focus, as then.
test('activating the window moves the focus into the web view, also without WM_SETFOCUS', { skip }, async (t) => {
  const host = await loadedHost(PROGRAM);
  t.after(() => host.stop());
  const [window] = await waitFor(() => visibleWindows('Ostrel').then((w) => w.length === 1 && w), { what: 'the window' });
  await waitFor(async () => {
    await desktop.x('xdotool', ['windowactivate', '--sync', window]).catch(() => {});
    const r = await host.probe(['focused']);
    return r.code === 0 && r.out === '1';
  }, { what: 'the focus on the window itself' });
  const moves = () => host.log().filter((l) => l === 'focus 0').length;
  for (const [kind, moved] of [['active', true], ['click', true], ['minimized', false], ['inactive', false]]) {
    const before = moves();
    assert.equal((await host.probe(['activate', kind])).code, 0);
    assert.equal(moves() > before, moved, kind);
  }
});

// The page reports its background; the runtime is given it before the
// web view exists, the window shows it where nothing is drawn yet.
test('the page\'s last background is the web view\'s and the window\'s, from the next start\'s first frame', { skip }, async (t) => {
  const kept = join(userFolder(), 'AppData', 'Local', 'net.ostrel.client', 'page-background');
  t.after(() => rmSync(kept, { force: true }));
  const first = await loadedHost(PROGRAM);
  t.after(() => first.stop());
  const windows = await waitFor(() => visibleWindows('Ostrel').then((w) => w.length === 1 && w), { what: 'the window' });
  assert.ok(first.log().includes('runtime-background -'), 'nothing kept yet');
  assert.ok(!first.log().some((l) => l.startsWith('background ')));
  // Only our page's own report of a colour counts.
  first.send(`message https://evil.example/ ${JSON.stringify({ pageBackground: '#ff0000' })}`,
    `message ${ORIGIN}/index.html ${JSON.stringify({ pageBackground: 'red' })}`);
  await reportBackgrounds(first);
  assert.deepEqual(first.log().filter((l) => l.startsWith('background ')), ['background FFFAFAFA', 'background FF131315']);
  assert.equal(readFileSync(kept, 'utf8'), '#131315');
  // The browser process ends: the web view made anew is given the colour
  // from its first frame, and takes the page's reports as the first did.
  first.send('crash 0');
  await waitFor(() => loads(first) === 2, { what: 'a new web view' });
  const made = first.log().filter((l) => l.startsWith('runtime-background '));
  assert.deepEqual(made, ['runtime-background -', 'runtime-background FF131315']);
  await reportBackgrounds(first);
  // Ended by the user, through « Quitter » (the crash question after two
  // more ends within the minute): every reference given back.
  first.send('crash 1', 'crash 1');
  const question = await waitFor(async () => {
    const now = await visibleWindows('Ostrel');
    return now.length === 2 && now.find((w) => !windows.includes(w));
  }, { what: 'the question' });
  await answer(question, ['Return'], () => first.child.exitCode !== null, 'the end after « Quitter »');
  assert.equal(await first.exited, 0);
  first.releasedAll();

  const next = await loadedHost(PROGRAM);
  t.after(() => next.stop());
  const log = next.log();
  assert.ok(log.indexOf('runtime-background FF131315') > log.indexOf('controller'), 'when the web view is made');
  assert.ok(log.includes('background FF131315'));
  // The stand-in draws nothing: the window's own background shows.
  const [window] = await waitFor(() => visibleWindows('Ostrel').then((w) => w.length === 1 && w), { what: 'the window' });
  await waitFor(async () => (await pixel(desktop, window, 20, 20)).join() === '19,19,21', { what: 'the window in #131315' });
});

// The runtime reads its background variable when it makes a web view:
// the program sets it to the kept colour for its own web view only, so
// that no program started from it inherits it, and leaves a value the
// user set as it is.
test('the background variable: the kept colour while the web view is made, then gone; a value the user set stays', { skip }, async (t) => {
  for (const [user, made, after] of [[null, 'FF131315', '-'], ['FF336699', 'FF336699', 'FF336699']]) {
    const data = mkdtempSync(join(BUILD, 'wine', 'data-'));
    t.after(() => rmSync(data, { recursive: true, force: true }));
    writeFileSync(join(data, 'page-background'), '#131315');
    const host = await loadedHost(DRIVER, { data, env: user ? { WEBVIEW2_DEFAULT_BACKGROUND_COLOR: user } : {} });
    t.after(() => host.stop());
    // The first web view, then the one made anew once the browser
    // process ended.
    for (const n of [1, 2]) {
      if (n === 2) {
        host.send('crash 0');
        await waitFor(() => loads(host) === 2, { what: 'a new web view' });
      }
      const seen = host.log().filter((l) => l.startsWith('runtime-background ')).map((l) => l.split(' ')[1]);
      assert.deepEqual(seen, Array(n).fill(made), `user's value ${user}: what web view ${n} was made with`);
      const from = host.log().length;
      host.send('variable');
      const at = await host.waitLog(/^variable /, { from });
      assert.equal(host.log()[at], `variable ${after}`, `user's value ${user}: the variable once web view ${n} is there`);
    }
    // The kept colour is the web view's default all the same.
    assert.equal(host.log().filter((l) => l === 'background FF131315').length, 2);
    await host.stop();
  }
});

// Windows' runtime ends its processes when asked whether the session may
// end: nothing of it is a crash to recover from.
test('when the session ends, the runtime ending is no crash and the program ends with 0', { skip }, async (t) => {
  const host = await loadedHost(PROGRAM);
  t.after(() => host.stop());
  const environments = () => host.log().filter((l) => l.startsWith('environment ')).length;
  await reportBackgrounds(host);
  assert.equal(await host.run(PROBE, ['end-session', 'query']), 0);
  host.send('crash 0');
  await host.waitLog('crash 0');
  await host.fetch('/style.css'); // the failure is handled by now
  assert.equal(environments(), 1, 'no new web view');
  assert.equal(host.child.exitCode, null, 'no fast-fail');
  // The end called off (another program refused it): the web view it lost
  // is made anew.
  assert.equal(await host.run(PROBE, ['end-session', 'cancel']), 0);
  await waitFor(() => environments() === 2 && loads(host) === 2, { what: 'a new web view' });
  await reportBackgrounds(host);
  // Asked again, and this time the session ends.
  assert.equal(await host.run(PROBE, ['end-session', 'query']), 0);
  const from = host.log().length;
  host.send('crash 0');
  await host.waitLog('crash 0', { from });
  await host.fetch('/style.css');
  await host.run(PROBE, ['end-session', 'end']);
  assert.equal(await host.exited, 0);
  host.releasedAll();
  assert.equal(environments(), 2);
  assert.doesNotMatch(host.stderr(), /impossible/);
});

test('without a usable runtime the program ends at start with its diagnostic', { skip }, async () => {
  for (const [runtime, diagnostic] of [
    [null, /aucun runtime WebView2 utilisable.*0x80070002/],
    ['old', /100\.0\.1185\.36 est trop ancien/],
  ]) {
    const host = startHost(runtime, PROGRAM);
    const code = await host.exited;
    // The fast-fail end (Windows reports 0xC0000409; Wine's status is its low byte).
    assert.equal(code, 9, host.stderr());
    assert.match(host.stderr(), /^impossible de créer la fenêtre: /m);
    assert.match(host.stderr(), diagnostic);
    assert.deepEqual(host.log().filter((l) => l.startsWith('controller')), []);
    await host.stop();
  }
});
