// What the program does at start-up for speed: the page's files are
// fetched in one round and each only once, and the engine draws on the CPU
// or the GPU as the machine (or the user's setting) says.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import {
  startTestDesktop, makeHome, launch, findWindow, windowInfo, waitFor, sleep, shellPath, runCleanups, webProcesses,
} from '../support/shell.mjs';

let desktop;
const cleanups = [];
before(async () => {
  ({ desktop } = await startTestDesktop(cleanups));
  // The engine's own switch would hide what the program chose.
  delete desktop.env.WEBKIT_SKIA_ENABLE_CPU_RENDERING;
  delete desktop.env.OSTREL_RENDERING;
});
after(() => runCleanups(cleanups));
const LIMIT = { timeout: 120000 };

function start(options) {
  const home = makeHome();
  cleanups.push(() => home.remove());
  const app = launch(desktop, { home, ...options });
  cleanups.push(() => app.kill('SIGKILL'));
  return app;
}

test('the page asks for each of its files once, its modules without waiting for app.js', LIMIT, async () => {
  const app = start({ env: { G_MESSAGES_DEBUG: 'ostrel-page' } });
  const requests = () => [...app.output().matchAll(/ostrel-page-DEBUG: [\d:.]+: request (\S+)/g)].map((m) => m[1]);
  await waitFor(() => requests().includes('/app.js'), { timeout: 30000, what: 'the page loading' });
  // The page starts, fails to reach a server (or not) and paints its panel.
  await sleep(3000);
  const seen = requests();
  const twice = seen.filter((p, i) => seen.indexOf(p) !== i);
  assert.deepEqual(twice, [], `requested more than once: ${seen.join(' ')}`);
  for (const f of ['/style.css', '/fonts/geist.woff2', '/config.js', '/crypto.js']) assert.ok(seen.includes(f), `${f} in ${seen}`);
  // The modules app.js imports are asked for with the document, not after it.
  assert.ok(seen.indexOf('/config.js') < seen.indexOf('/app.js'), seen.join(' '));
  assert.ok(seen.indexOf('/crypto.js') < seen.indexOf('/app.js'), seen.join(' '));
  await app.kill();
});

test('OSTREL_RENDERING chooses the engine drawing on the CPU or on the GPU', LIMIT, async () => {
  for (const [setting, cpu] of [['cpu', true], ['gpu', false]]) {
    const app = start({ exe: shellPath('ostrel-test-page'), env: { OSTREL_RENDERING: setting } });
    const id = await findWindow(desktop, app.pid);
    await waitFor(async () => (await windowInfo(desktop, id)).mapped, { what: 'window shown' });
    const [web] = await waitFor(() => webProcesses(app.pid).then((p) => p.length > 0 && p), { what: 'web process' });
    const environ = readFileSync(`/proc/${web}/environ`, 'utf8').split('\0');
    assert.equal(environ.includes('WEBKIT_SKIA_ENABLE_CPU_RENDERING=1'), cpu, `OSTREL_RENDERING=${setting}`);
    await app.kill();
  }
});
