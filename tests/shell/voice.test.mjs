// Voice rooms in the program's web view. The system's WebKitGTK may offer
// no peer connections: pressing a voice room must then say so, take no
// microphone and send no join. The test build of the program loads the
// client page from a local page server (the shipped page and its policy)
// and injects a script that signs in through the sign-in form, presses the
// room and reports what it saw to the chat server, whose request log the
// test reads.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startDesktop, makeHome, launch, shellPath, runCleanups } from '../support/shell.mjs';
import { startServer } from '../server/index.mjs';
import { startPageServer } from '../support/page-server.mjs';

const LIMIT = 180_000;
const EXE = shellPath('ostrel-testhooks');
let desktop;
let server;
let pages;
const cleanups = [];
before(async () => {
  desktop = await startDesktop();
  server = await startServer({ test: true });
  await server.control.seed();
  pages = await startPageServer({ server: server.url });
});
// Run in reverse: the program first, the desktop last.
after(async () => {
  cleanups.unshift(() => desktop?.close(), () => server?.close(), () => pages?.close());
  await runCleanups(cleanups);
});

const SCENARIO = (origin) => `const errors = [];
addEventListener('error', (e) => errors.push(String(e.message)));
addEventListener('unhandledrejection', (e) => errors.push(String(e.reason)));
(async () => {
  // The program's own test page comes first: only the client page acts.
  if (!document.getElementById('voice-channels')) return;
  const wait = async (probe, ms = 60000) => {
    const end = Date.now() + ms;
    for (;;) {
      const v = probe();
      if (v) return v;
      if (Date.now() > end) return null;
      await new Promise((r) => setTimeout(r, 100));
    }
  };
  const report = (what) => fetch(${JSON.stringify(origin)} + '/test-report?' + new URLSearchParams(what)).catch(() => {});
  const form = await wait(() => { const a = document.getElementById('auth'); return a && !a.hidden && document.getElementById('login-form'); });
  const seen = () => JSON.stringify({
    auth: document.getElementById('auth')?.hidden, app: document.getElementById('app')?.hidden,
    errors, lede: document.getElementById('auth-lede')?.textContent, href: location.href, title: document.title, body: document.body?.innerHTML.slice(0, 300),
  });
  if (!form) { report({ step: 'no sign-in form', seen: seen() }); return; }
  form.elements.username.value = 'bruno';
  form.elements.password.value = 'bruno-secret-2';
  form.requestSubmit();
  const room = await wait(() => document.querySelector('#voice-channels [data-voice]'));
  if (!room) { report({ step: 'no voice room', seen: seen() }); return; }
  room.click();
  const toast = await wait(() => document.querySelector('#toasts .toast'), 10000);
  report({
    step: 'pressed',
    toast: toast ? toast.textContent : '',
    rtc: typeof window.RTCPeerConnection,
    panel: String(document.getElementById('voice-panel').hidden),
  });
})();`;

test('an engine without peer connections: pressing a voice room shows why, and joins nothing', { timeout: LIMIT }, async (t) => {
  const { control } = server;
  const home = makeHome();
  cleanups.push(() => home.remove());
  const script = join(home.dir, 'voice-scenario.js');
  writeFileSync(script, SCENARIO(new URL(server.url).origin));
  const app = launch(desktop, { exe: EXE, home, env: { OSTREL_TEST_PAGE_SCRIPT: script, OSTREL_TEST_LOAD_URL: `${pages.url}/` } });
  cleanups.push(() => app.kill('SIGKILL'));

  const reported = () => control.requests('/test-report')[0];
  await control.waitFor(reported, { timeout: 120000, what: `the page's report; output: ${app.output()}` });
  const { query } = reported();
  assert.equal(query.step, 'pressed', `${JSON.stringify(query)}; output: ${app.output()}`);
  // The case arises only with an engine that lacks them (Debian 12's).
  if (query.rtc === 'function') {
    t.skip('this web view offers peer connections');
    await app.kill();
    return;
  }
  assert.deepEqual(query, {
    step: 'pressed', toast: 'Le vocal demande un navigateur récent et une adresse en https.', rtc: 'undefined', panel: 'true',
  });
  assert.equal(control.framesIn('voice:join', 'bruno').length, 0);
  await app.kill();
});
