// The login lifetime and the link's frame dispatch, without a browser: the
// core modules bundled with a stand-in for the generated config.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { build } from 'esbuild';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '../..');

// A fresh copy of the core modules (fresh state).
async function loadCore() {
  const dir = mkdtempSync(join(tmpdir(), 'ostrel-core-'));
  const out = join(dir, 'core.mjs');
  try {
    await build({
      stdin: {
        contents: `export * as session from './page/core/session.js';
          export * as link from './page/core/link.js';
          export * as events from './page/core/events.js';
          export { S } from './page/core/state.js';`,
        resolveDir: root,
      },
      outfile: out, bundle: true, format: 'esm', platform: 'neutral', logLevel: 'error',
      plugins: [{
        name: 'config',
        setup(b) {
          b.onResolve({ filter: /^\/config\.js$/ }, () => ({ path: 'config', namespace: 'stub' }));
          b.onLoad({ filter: /.*/, namespace: 'stub' }, () => ({ contents: 'export const SERVER = "http://127.0.0.1:9"; export const AUTOSTART_AT_FIRST_RUN = true;', loader: 'js' }));
        },
      }],
    });
    return await import(pathToFileURL(out).href);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test('every end of a login runs the teardowns in order, then forgets the keys, then says so', async () => {
  const { session, events } = await loadCore();
  const seen = [];
  globalThis.fetch = async () => { seen.push('server logout'); return new Response('{}'); };
  try {
    assert.equal(session.current(), null);
    const login = session.begin();
    assert.equal(session.begin(), login, 'one login at a time');
    assert.equal(session.current(), login);
    session.onEnd(() => seen.push('first'));
    session.onEnd(async () => { await new Promise((r) => setTimeout(r, 5)); throw new Error('broken teardown'); });
    const off = session.onEnd(() => seen.push('removed'));
    off();
    session.onEnd(() => seen.push(`second, alive ${login.alive()}`));
    session.forgetWith(() => seen.push('forget'));
    events.on('login:end', (d) => seen.push(`end ${d.message}`));
    events.on('logout', () => seen.push(`logout, alive ${login.alive()}`));
    const errors = [];
    const log = console.error;
    console.error = (...a) => errors.push(a);
    await session.logout('Au revoir.');
    assert.deepEqual(seen, ['logout, alive true', 'server logout', 'first', 'second, alive false', 'forget', 'end Au revoir.']);
    assert.equal(errors.length, 1, 'the failing teardown is logged');
    assert.equal(login.signal.aborted, true);
    assert.equal(session.current(), null);

    // A second login is a new lifetime; the teardowns stay registered.
    seen.length = 0;
    const next = session.begin();
    assert.notEqual(next, login);
    await session.endLogin();
    console.error = log;
    assert.deepEqual(seen, ['first', 'second, alive false', 'forget', 'end undefined']);
    assert.equal(errors.length, 2);
  } finally {
    delete globalThis.fetch;
  }
});

test('frame handlers run in registration order, one frame after the other, until the link is closed', async () => {
  const { link } = await loadCore();
  const seen = [];
  link.on('x', async (f) => { await new Promise((r) => setTimeout(r, 10)); seen.push(`a${f.n}`); });
  const off = link.on('x', (f) => seen.push(`gone${f.n}`));
  link.on('x', (f) => { seen.push(`b${f.n}`); if (f.n === 2) throw new Error('handler failure'); });
  link.on('x', (f) => seen.push(`c${f.n}`));
  off();
  const period = new AbortController();
  const log = console.error;
  console.error = () => {};
  await link.dispatch({ t: 'x', n: 1 }, period.signal);
  await link.dispatch({ t: 'x', n: 2 }, period.signal);
  console.error = log;
  for (const bad of [null, 'x', { t: 3 }, { t: 'unknown' }]) await link.dispatch(bad, period.signal);
  assert.deepEqual(seen, ['a1', 'b1', 'c1', 'a2', 'b2', 'c2'], 'a failing handler does not stop the next');
  // Closed while a handler waits: the later handlers of that frame do not run.
  seen.length = 0;
  const running = link.dispatch({ t: 'x', n: 3 }, period.signal);
  period.abort();
  await running;
  assert.deepEqual(seen, ['a3']);
  // Nothing can be sent without a ready link.
  assert.equal(link.send({ t: 'ping' }), false);
});

test('"link:down" goes out only when a ready link is lost during a login', async () => {
  const { link, events, session, S } = await loadCore();
  const seen = [];
  events.on('link:up', () => seen.push('up'));
  events.on('link:down', () => seen.push('down'));
  link.setConnected(true);
  link.setConnected(true);
  link.setConnected(false); // nobody signed in: no "link:down"
  session.begin();
  link.setConnected(false);
  link.setConnected(true);
  link.setConnected(false);
  assert.deepEqual(seen, ['up', 'up', 'down']);
  assert.equal(S.connected, false);
});
