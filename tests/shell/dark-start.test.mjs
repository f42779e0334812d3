// With the dark theme, the window opens dark: from the first frame it is
// mapped until the page has drawn, no frame shows a light background.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { startTestDesktop, makeHome, launch, findWindow, windowInfo, pixel, waitFor, shellPath, runCleanups } from '../support/shell.mjs';

const EXE = shellPath('ostrel-client-testhooks');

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
  await waitFor(() => existsSync(kept) && readFileSync(kept, 'utf8') === '#131315', { timeout: 30000, what: `dark background kept; ${app.output()}` });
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
  await app.kill();
});
