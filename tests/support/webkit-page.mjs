// A page in WebKitGTK, the program's own engine, for end-to-end tests that
// otherwise run in Chromium: the test web view (tests/e2e/webkit_page.cpp,
// built as build/e2e/ostrel-webkit-page) on a private virtual desktop, in a
// fresh home of its own, driven over its standard input. It offers the
// part of Playwright's page that those tests use: goto, reload, evaluate,
// waitForFunction (true once the function gives a truthy value), click (the
// element's own click), setViewportSize, viewportSize; and the page's
// console errors, as watchProblems gives them in Chromium.
//
// A test harness picks this page when OSTREL_E2E_ENGINE is "webkit".
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { setTimeout as delay } from 'node:timers/promises';
import { buildDir, launch, makeHome, startDesktop } from './shell.mjs';

export const engine = () => (process.env.OSTREL_E2E_ENGINE === 'webkit' ? 'webkit' : 'chromium');

/**
 * A private desktop for the WebKitGTK pages of one test.
 * @returns {Promise<{ page(options?: { viewport?: { width: number, height: number } }): Promise<any>, close(): Promise<void> }>}
 */
export async function webkitPages() {
  const exe = join(buildDir(), 'e2e', 'ostrel-webkit-page');
  if (!existsSync(exe)) throw new Error(`${exe} is missing: build the target ostrel-webkit-page`);
  const desktop = await startDesktop({ windowManager: false });
  const pages = [];
  return {
    async page({ viewport = { width: 1100, height: 700 } } = {}) {
      const p = openPage(desktop, exe, viewport);
      pages.push(p);
      return p;
    },
    async close() {
      for (const p of pages) await p.close();
      await desktop.close();
    },
  };
}

function openPage(desktop, exe, viewport) {
  const home = makeHome();
  const app = launch(desktop, {
    home, exe, args: [String(viewport.width), String(viewport.height)],
    env: { TZ: 'Europe/Paris', LANG: 'fr_FR.UTF-8', LANGUAGE: 'fr' }, input: true,
  });
  const waiting = new Map();
  let serial = 0;
  const problems = [];
  let ended = null;
  app.exited.then(({ code, signal }) => {
    ended = `the WebKitGTK page ended (${signal || code})`;
    for (const { reject } of waiting.values()) reject(new Error(ended));
    waiting.clear();
  });
  createInterface({ input: app.child.stdout }).on('line', (line) => {
    if (line.startsWith('@@')) {
      const reply = JSON.parse(line.slice(2));
      const w = waiting.get(reply.id);
      waiting.delete(reply.id);
      if (w) reply.ok ? w.resolve(reply.value) : w.reject(new Error(reply.error));
    } else if (/CONSOLE (JS|NETWORK|SECURITY)? ?ERROR/.test(line)) {
      problems.push(line);
    }
  });
  const send = (command) => {
    if (ended) return Promise.reject(new Error(ended));
    const id = ++serial;
    return new Promise((resolve, reject) => {
      waiting.set(id, { resolve, reject });
      app.child.stdin.write(`${JSON.stringify({ id, ...command })}\n`);
    });
  };
  let size = { ...viewport };
  return {
    problems,
    goto: (url) => send({ op: 'load', url }),
    reload: () => send({ op: 'reload' }),
    // `fn` runs in the page with `arg` (its source is sent: it closes over
    // nothing of the test's); its value comes back through JSON
    evaluate(fn, arg) {
      return send({ op: 'call', body: `return await (${fn})(${arg === undefined ? '' : JSON.stringify(arg)});` });
    },
    async waitForFunction(fn, arg, { timeout = 30000 } = {}) {
      const end = Date.now() + timeout;
      const truthy = `async (a) => !!(await (${fn})(a))`;
      for (;;) {
        if (await this.evaluate(truthy, arg)) return true;
        if (Date.now() > end) throw new Error(`waitForFunction: timed out after ${timeout} ms: ${fn}`);
        await new Promise((r) => setTimeout(r, 30));
      }
    },
    // a click as the page's own handlers see it (no pointer moves)
    click(selector) {
      return this.evaluate((sel) => { document.querySelector(sel).click(); }, selector);
    },
    async setViewportSize(s) {
      size = { ...s };
      await send({ op: 'resize', width: s.width, height: s.height });
      // the page sees the size once the window has taken it
      await this.waitForFunction((w) => Math.abs(innerWidth - w) < 2, s.width);
    },
    viewportSize: () => size,
    // it ends once its input closes (or is killed 5 s later); its web
    // view's helper processes, which would take a second or two more, are
    // killed then
    async close() {
      app.child.stdin.end();
      await Promise.race([app.exited, delay(5000, null, { ref: false })]);
      await app.kill('SIGKILL', { drain: 0 });
      home.remove();
    },
  };
}
