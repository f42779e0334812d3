// The WebView2 host of the Windows program under Wine, against the
// stand-in runtime (tests/windows/webview2_standin/) loaded by the real
// WebView2Loader.dll: what the page is served, where it may go, the bridge
// over web messages, permissions, the context menu and page-process
// failures, and start-up without a usable runtime.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
  existsSync, mkdtempSync, readFileSync, appendFileSync, rmSync, writeFileSync, mkdirSync, readdirSync,
} from 'node:fs';
import { join, isAbsolute } from 'node:path';
import { startDesktop, waitFor, ROOT } from '../support/shell.mjs';
import { emptyPrefix, wineEnv as prefixEnv } from './support/wine.mjs';

const BUILD = (() => {
  const d = process.env.OSTREL_WINDOWS_BUILD_DIR || 'build-windows';
  return isAbsolute(d) ? d : join(ROOT, d);
})();
const DRIVER = join(BUILD, 'tests', 'ostrel-webview-test.exe');
const PROGRAM = join(BUILD, 'ostrel.exe');
const WINE64 = process.env.OSTREL_WINE64 || '/usr/lib/wine/wine64';
const ORIGIN = 'https://ostrel.localhost';
const skip = !existsSync(DRIVER) && `${DRIVER} is not built (no WebView2 SDK?)`;

const winPath = (p) => `Z:${p.replace(/\//g, '\\')}`;

let desktop;
let prefix;
const wineEnv = () => prefixEnv(prefix, desktop.env);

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
// "old", or null for none) and a folder of its own for the stand-in's log.
function startHost(runtime = 'current', exe = DRIVER) {
  const dir = mkdtempSync(join(BUILD, 'wine', 'run-'));
  writeFileSync(join(dir, 'commands'), '');
  const env = {
    ...wineEnv(),
    OSTREL_STANDIN_DIR: winPath(dir),
    OSTREL_TEST_SERVICES_LOG: winPath(join(dir, 'services')),
    OSTREL_TEST_DATA: winPath(join(dir, 'data')),
    OSTREL_TEST_DOWNLOADS: winPath(join(dir, 'downloads')),
  };
  mkdirSync(join(dir, 'downloads'));
  if (runtime) env.WEBVIEW2_BROWSER_EXECUTABLE_FOLDER = winPath(join(BUILD, 'tests', `webview2-standin-${runtime}`));
  const child = spawn(WINE64, [exe], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  const read = (name) => (existsSync(join(dir, name)) ? readFileSync(join(dir, name), 'utf8') : '');
  const log = () => read('log').split('\n').filter(Boolean);
  return {
    dir,
    child,
    exited,
    stderr: () => stderr,
    log,
    services: () => read('services').split('\n').filter(Boolean),
    send: (line) => appendFileSync(join(dir, 'commands'), `${line}\n`),
    // Waits for the first log line from `from` on that `match`es; its index.
    async waitLog(match, { from = 0, what = String(match) } = {}) {
      const test = typeof match === 'string' ? (l) => l === match : (l) => match.test(l);
      const found = await waitFor(() => {
        const i = log().findIndex((l, n) => n >= from && test(l));
        return i >= 0 ? i + 1 : 0;
      }, { timeout: 30000, what });
      return found - 1;
    },
    async stop() {
      if (child.exitCode === null) child.kill('SIGKILL');
      await exited;
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// The page once loaded: the host has injected its scripts and navigated.
async function loadedHost(exe = DRIVER) {
  const host = startHost('current', exe);
  try {
    await host.waitLog(`navigation ${ORIGIN}/index.html allowed`);
  } catch (e) {
    await host.stop();
    throw new Error(`${e.message}\n${host.stderr()}`);
  }
  const key = /const KEY = '([0-9a-f]{64})'/.exec(readFileSync(join(host.dir, 'script-2.js'), 'utf8'))?.[1];
  assert.ok(key, 'the core script carries the invoke key');
  let next = 1;
  // Posts one call as the page's transport does; resolves with the answer.
  host.call = async (cmd, args = {}, { source = `${ORIGIN}/index.html`, withKey = key, channel } = {}) => {
    const id = next++;
    const from = host.log().length;
    const call = JSON.stringify({ key: withKey, cmd, args, channel });
    host.send(`message ${source} ${JSON.stringify({ id, call })}`);
    const at = await host.waitLog(new RegExp(`^post \\{.*"id":${id}[,}]`), { from, what: `answer ${id} (${cmd})` });
    return JSON.parse(host.log()[at].slice('post '.length));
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
  assert.equal(scripts.length, 7);
  assert.ok(log.indexOf(scripts.at(-1)) < log.indexOf(`load ${ORIGIN}/index.html`));
  const transport = readFileSync(join(host.dir, 'script-1.js'), 'utf8');
  assert.match(transport, /__ostrelPort/);
  assert.match(transport, new RegExp(`location\\.origin !== '${ORIGIN}'`));
});

test('requests are answered from the embedded files with their headers', { skip }, async (t) => {
  const host = await loadedHost();
  t.after(() => host.stop());
  const responses = {};
  for (const path of ['/index.html', '/app.js', '/fonts/geist.woff2', '/nope']) {
    const from = host.log().length;
    host.send(`request ${ORIGIN}${path}`);
    const at = await host.waitLog(new RegExp(`^response ${ORIGIN}${path} `), { from });
    const [, status, reason, body, headers] = /^response \S+ (\d+) (\S+) (\S+) (.*)$/.exec(host.log()[at]);
    responses[path] = {
      status: Number(status), reason, body: readFileSync(join(host.dir, body)),
      headers: Object.fromEntries(headers.split('||').filter(Boolean).map((h) => [h.slice(0, h.indexOf(': ')), h.slice(h.indexOf(': ') + 2)])),
    };
  }
  const doc = responses['/index.html'];
  assert.equal(doc.status, 200);
  assert.deepEqual(doc.body, pageFile('index.html'));
  assert.equal(doc.headers['Content-Type'], 'text/html');
  assert.equal(doc.headers['Cache-Control'], 'max-age=31536000, immutable');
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
  host.send('context-menu');
  await host.waitLog('menu cut,copy,paste,selectAll');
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
  // A new document in the view: the old one's listeners are gone.
  const listener = await host.call('notification.register_listener', { event: 'closed' }, { channel: 1 });
  assert.equal(listener.ok, true);
  host.send(`navigate ${ORIGIN}/index.html?room=2`);
  await host.waitLog(`navigation ${ORIGIN}/index.html?room=2 allowed`);
  assert.equal((await host.call('notification.remove_listener', { id: listener.value })).ok, false);
  // Messages that are no numbered call get no answer at all.
  const before = host.log().length;
  host.send(`message ${ORIGIN}/index.html {"cmd":"app.version"}`);
  assert.equal((await host.call('app.name')).value, 'Ostrel');
  assert.deepEqual(host.log().slice(before).filter((l) => l.startsWith('post ')).length, 1);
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
  for (const [command, name] of cases) {
    host.send(`download ${command}`);
    await host.waitLog(`download ${blob} saved ${winPath(join(downloads, name))} handled`);
  }
  for (const url of ['https://example.org/setup.exe', 'blob:https://evil.example/6d1f', `blob:${ORIGIN}.evil.example/6d1f`]) {
    host.send(`download ${url} x.txt`);
    await host.waitLog(`download ${url} cancelled`);
  }
  // A save that fails leaves nothing behind.
  host.send(`download ${blob} lost.txt fail`);
  await host.waitLog(`download ${blob} interrupted ${winPath(join(downloads, 'lost.txt'))} handled`);
  assert.deepEqual(readdirSync(downloads).sort(), cases.map(([, name]) => name).sort());
  for (const name of readdirSync(downloads)) assert.equal(readFileSync(join(downloads, name), 'utf8'), 'saved by the stand-in');
});

test('permissions: microphone and notifications for our page, nothing else', { skip }, async (t) => {
  const host = await loadedHost();
  t.after(() => host.stop());
  const cases = [
    [`${ORIGIN}/index.html`, 1, 'allow'], // microphone
    [`${ORIGIN}/index.html`, 4, 'allow'], // notifications
    [`${ORIGIN}/index.html`, 2, 'deny'], // camera
    [`${ORIGIN}/index.html`, 3, 'deny'], // location
    [`${ORIGIN}/index.html`, 6, 'deny'], // clipboard reading
    ['https://evil.example/', 1, 'deny'],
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

async function visibleWindows(title) {
  const out = await desktop.x('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`]).catch(() => '');
  return out.split('\n').filter(Boolean);
}

test('a failed page process reloads the page; three within a minute bring the question', { skip }, async (t) => {
  const host = await loadedHost();
  t.after(() => host.stop());
  const windows = await waitFor(async () => (await visibleWindows('Ostrel')).length === 1 && visibleWindows('Ostrel'),
    { what: 'the window' });
  // The page's process, then the whole browser: each time the page again.
  host.send('crash 1');
  await waitFor(() => loads(host) === 2, { what: 'a reload' });
  host.send('crash 0');
  await host.waitLog('close');
  await waitFor(() => loads(host) === 3 && host.log().filter((l) => l.startsWith('environment ')).length === 2,
    { what: 'a new web view' });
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
  for (let n = 0; n < 3; n++) host.send('crash 2');
  const again = await waitFor(async () => {
    const now = await visibleWindows('Ostrel');
    return now.length === 2 && now.find((w) => !windows.includes(w));
  }, { what: 'the question again' });
  assert.equal(loads(host), 6);
  // « Quitter » is the default answer: the program ends with status 0.
  await answer(again, ['Return'], () => host.child.exitCode !== null, 'the end after « Quitter »');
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
