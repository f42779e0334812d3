// With the dark theme, the window opens dark: from the first frame it is
// mapped until the page has drawn, no frame shows a light background.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, readFileSync, existsSync } from 'node:fs';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { join } from 'node:path';
import { startTestDesktop, makeHome, launch, findWindow, windowInfo, pixel, waitFor, shellPath, runCleanups } from '../support/shell.mjs';

const EXE = shellPath('ostrel-client-testhooks');
const exec = promisify(execFile);

// How many pixels of the window are light (text, on a dark page).
async function lightPixels(id) {
  const { stdout } = await exec('xwd', ['-silent', '-id', id], { env: desktop.env, encoding: 'buffer', maxBuffer: 64 << 20 });
  const u32 = (o) => stdout.readUInt32BE(o);
  const start = u32(0) + u32(76) * 12;
  let n = 0;
  for (let at = start; at + 4 <= stdout.length; at += 4) {
    const p = u32(28) === 0 ? stdout.readUInt32LE(at) : stdout.readUInt32BE(at);
    if (((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255) > 3 * 160) n++;
  }
  return n;
}

let desktop;
const cleanups = [];
before(async () => ({ desktop } = await startTestDesktop(cleanups)));
after(() => runCleanups(cleanups));

test('a start with the dark theme shows no light frame', { timeout: 120_000 }, async () => {
  const home = makeHome();
  cleanups.push(() => home.remove());
  const kept = join(home.env.XDG_DATA_HOME, 'net.ostrel.client', 'page-background');
  // A first run chooses the dark theme and loads the page again with it.
  const script = join(home.dir, 'dark.js');
  writeFileSync(script, `if (localStorage.getItem('ostrel.theme') !== 'dark') {
    localStorage.setItem('ostrel.theme', 'dark');
    location.reload();
  }`);
  let app = launch(desktop, { exe: EXE, home, env: { OSTREL_TEST_PAGE_SCRIPT: script } });
  cleanups.push(() => app.kill('SIGKILL'));
  await waitFor(() => existsSync(kept) && readFileSync(kept, 'utf8') === '#131315', { timeout: 30000, what: () => `dark background kept; ${app.output()}` });
  await app.kill();

  // The next start, sampled from the first mapped frame for three seconds.
  app = launch(desktop, { exe: EXE, home });
  cleanups.push(() => app.kill('SIGKILL'));
  const id = await findWindow(desktop, app.pid);
  await waitFor(async () => (await windowInfo(desktop, id)).mapped, { interval: 5, what: 'window mapped' });
  const seen = [];
  const end = Date.now() + 3000;
  while (Date.now() < end) {
    const [r, g, b] = await pixel(desktop, id, 5, 5).catch(() => [0, 0, 0]);
    seen.push((r + g + b) / 3);
  }
  assert.ok(seen.length > 5, `${seen.length} samples`);
  assert.deepEqual(seen.filter((l) => l > 128), [], `light frames among ${seen.length}`);
  // And the page itself shows (its sign-in panel's text), dark.
  await waitFor(async () => (await lightPixels(id)) > 100, { timeout: 20000, what: 'the page drawn' });
  await app.kill();
});
