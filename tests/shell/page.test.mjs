// The page served by the program's own scheme in the real web view, under
// its security policy: a test build of the program around the small page in
// tests/shell/page/ paints one square per check (green when it holds).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startDesktop, makeHome, launch, findWindow, windowInfo, waitFor, pixel, shellPath, runCleanups,
} from '../support/shell.mjs';

const CHECKS = [
  'modules from our own origin load',
  'inline script and inline handlers do not run',
  'eval is refused',
  'a style attribute is ignored',
  'style.css is text/css', 'app.js is text/javascript', 'icon.svg is image/svg+xml',
  'a PNG is image/png', 'the font is application/font-woff', 'OFL.txt is text/plain',
  'percent-decoding', 'an unknown path gets the document', 'a folder gets the document',
  'a path without .html gets the document',
  'only the document carries the policy header',
  'a blob: picture shows',
  'secure context with local storage',
  'no new window; the main frame stays on our page',
  'the page has the keyboard focus',
];

let desktop, home;
before(async () => { desktop = await startDesktop(); home = makeHome(); });
after(async () => { await runCleanups([() => desktop?.close(), () => home?.remove()]); });
// No test may hold up the suite.
const LIMIT = { timeout: 180000 };

// Reads the squares: true (green), false (red) or 'blue'; null until painted.
async function squares(id, count) {
  const all = [];
  for (let i = 0; i < count; i++) {
    const [r, g, b] = await pixel(desktop, id, 20 + 40 * i, 20);
    if (r > 200 && g < 60 && b < 60) all.push(false);
    else if (g > 200 && r < 60 && b < 60) all.push(true);
    else if (b > 200 && r < 60 && g < 60) all.push('blue');
    else return null;
  }
  return all;
}

// `exe`: the test page's program, or its next build (whose app.js adds one
// grey square after the others: `result.next`).
async function runPage(exe = 'ostrel-test-page') {
  const app = launch(desktop, { home, exe: shellPath(exe) });
  try {
    const id = await findWindow(desktop, app.pid);
    await waitFor(async () => (await windowInfo(desktop, id)).mapped, { what: 'window shown' });
    const result = await waitFor(() => squares(id, CHECKS.length + 1), { timeout: 20000, what: 'page checks' });
    // The page's document title ("Test page") never becomes the window's.
    assert.equal((await windowInfo(desktop, id)).title, 'Ostrel');
    const [r, g, b] = await pixel(desktop, id, 20 + 40 * (CHECKS.length + 1), 20);
    result.next = Math.abs(r - 128) < 16 && Math.abs(g - 128) < 16 && Math.abs(b - 128) < 16;
    return result;
  } finally {
    await app.kill();
  }
}

test('the served page runs under the policy, and its storage outlives the process', LIMIT, async () => {
  const first = await runPage();
  assert.deepEqual(CHECKS.filter((_, i) => first[i] !== true), []);
  assert.equal(first[CHECKS.length], 'blue', 'no storage before the first run');
  const second = await runPage();
  assert.deepEqual(CHECKS.filter((_, i) => second[i] !== true), []);
  assert.equal(second[CHECKS.length], true, 'storage kept from the first run');
});

// The engine may keep files in the user's folders between runs: after an
// update, the new build's are the ones that run.
test("after a restart on the same user data, the next build's page is the one that runs", LIMIT, async () => {
  const previous = home;
  home = makeHome();
  try {
    const first = await runPage();
    assert.equal(first.next, false);
    const next = await runPage('ostrel-test-page-next');
    assert.equal(next.next, true, "the next build's app.js ran");
    assert.deepEqual(CHECKS.filter((_, i) => next[i] !== true), []);
    assert.equal(next[CHECKS.length], true, 'the same user data');
  } finally {
    home.remove();
    home = previous;
  }
});

test('the page runs while the window stays hidden (--minimized)', LIMIT, async () => {
  const hiddenHome = makeHome();
  try {
    const app = launch(desktop, { home: hiddenHome, exe: shellPath('ostrel-test-page'), args: ['--minimized'] });
    try {
      const id = await findWindow(desktop, app.pid);
      // The page counts its runs in local storage; give it time to do so.
      await new Promise((r) => setTimeout(r, 3000));
      assert.equal((await windowInfo(desktop, id)).mapped, false);
    } finally {
      await app.kill();
    }
    const previous = home;
    home = hiddenHome;
    try {
      const seen = await runPage();
      assert.equal(seen[CHECKS.length], true, 'the hidden run stored its mark');
    } finally {
      home = previous;
    }
  } finally {
    hiddenHome.remove();
  }
});
