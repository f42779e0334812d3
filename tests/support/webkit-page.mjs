// A page in WebKitGTK, the program's own engine, for end-to-end tests that
// otherwise run in Chromium: the test web view (tests/e2e/webkit_page.cpp,
// built as build/e2e/ostrel-webkit-page) on a private virtual desktop, in a
// fresh home of its own, driven over its standard input. It offers the
// part of Playwright's page that those tests use: goto, reload, evaluate,
// waitForFunction, waitForSelector, locator (CSS selectors, chained),
// keyboard.press, mouse, click, setViewportSize, viewportSize; and the
// page's console errors, as watchProblems gives them in Chromium. Keys and
// the mouse are the window system's events (see webkit_page.cpp): the
// engine routes them, moves the focus and fires its events as it does for
// a user. Accessible names and roles (getByRole) are Chromium's alone.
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
  const page = {
    problems,
    goto: (url) => send({ op: 'load', url }),
    reload: () => send({ op: 'reload' }),
    // `fn` runs in the page with `arg` (its source is sent: it closes over
    // nothing of the test's); its value comes back through JSON
    evaluate(fn, arg) {
      return send({ op: 'call', body: `return await (${fn})(${arg === undefined ? '' : JSON.stringify(arg)});` });
    },
    // resolves once `fn` gives a truthy value, with a handle of it (a value
    // that JSON does not carry comes back as null)
    async waitForFunction(fn, arg, { timeout = 30000 } = {}) {
      const end = Date.now() + timeout;
      const truthy = `async (a) => {
        const v = await (${fn})(a);
        if (!v) return null;
        try { return { v: JSON.parse(JSON.stringify(v)) ?? null }; } catch { return { v: null }; }
      }`;
      for (;;) {
        const got = await this.evaluate(truthy, arg);
        if (got) return { jsonValue: async () => got.v };
        if (Date.now() > end) throw new Error(`waitForFunction: timed out after ${timeout} ms: ${fn}`);
        await new Promise((r) => setTimeout(r, 30));
      }
    },
    locator: (selector) => new Locator(page, [selector]),
    waitForSelector: (selector, options) => page.locator(selector).waitFor(options),
    click: (selector) => page.locator(selector).click(),
    keyboard: {
      // `combo` as Playwright writes it: "Enter", "Shift+Tab", "Control+Home"
      async press(combo) {
        const parts = combo.split('+');
        const key = parts.pop();
        const seen = await input();
        await send({ op: 'key', key: KEY_NAMES[key] ?? key, modifiers: parts });
        // every key that went up (the modifiers' too) has reached the page
        await seenBy({ keyup: seen.keyup + 1 + parts.length }, `the key ${combo}`);
      },
    },
    mouse: {
      async move(x, y, { steps = 1 } = {}) {
        const from = pointer;
        for (let i = 1; i <= steps; i++) {
          // (the engine gives the page whole pixels)
          pointer = { x: Math.round(from.x + ((x - from.x) * i) / steps), y: Math.round(from.y + ((y - from.y) * i) / steps) };
          const seen = await input();
          await send({ op: 'pointer', type: 'move', ...pointer });
          const at = `${pointer.x},${pointer.y}`;
          if (seen.at !== at) await seenBy({ at }, `the mouse at ${at}`);
        }
      },
      down: () => button('down'),
      up: () => button('up'),
      async click(x, y) {
        await page.mouse.move(x, y);
        await page.mouse.down();
        await page.mouse.up();
      },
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
  let pointer = { x: 0, y: 0 };
  // The mouse's first button going `type` ("down" or "up") where it is.
  const button = async (type) => {
    const seen = await input();
    await send({ op: 'pointer', type, ...pointer });
    await seenBy({ [type]: seen[type] + 1 }, `the button going ${type}`);
  };
  // What of the keys and the mouse the page has seen so far (counted in
  // its window, before any handler of its own). Keys and the mouse go to
  // the active window, as a user's do: this page's window becomes the
  // active one first (another page's, on the same desktop, stops being it).
  const input = async () => {
    await send({ op: 'activate' });
    return seenSoFar();
  };
  const seenSoFar = () => page.evaluate(() => {
    if (!window.__input) {
      const seen = { keyup: 0, down: 0, up: 0, at: '' };
      addEventListener('keyup', () => { seen.keyup++; }, true);
      addEventListener('pointerdown', () => { seen.down++; }, true);
      addEventListener('pointerup', () => { seen.up++; }, true);
      addEventListener('pointermove', (e) => { seen.at = `${e.clientX},${e.clientY}`; }, true);
      window.__input = seen;
    }
    return { ...window.__input };
  });
  const seenBy = (want, what) => page.waitForFunction((w) => Object.entries(w).every(([k, v]) => (typeof v === 'number' ? window.__input[k] >= v : window.__input[k] === v)), want, { timeout: 10000 })
    .catch(() => { throw new Error(`the page never saw ${what}`); });
  return page;
}

// Playwright's key names that GDK names otherwise.
const KEY_NAMES = {
  Enter: 'Return', Space: 'space', ' ': 'space', ArrowUp: 'Up', ArrowDown: 'Down', ArrowLeft: 'Left', ArrowRight: 'Right',
  PageUp: 'Page_Up', PageDown: 'Page_Down', Backspace: 'BackSpace',
};

// The elements a chain of CSS selectors finds, each selector inside what
// the one before found (run in the page).
const FIND = `(chain) => {
  let found = [document];
  for (const selector of chain) {
    const next = new Set();
    for (const el of found) for (const x of el.querySelectorAll(selector)) next.add(x);
    found = [...next];
  }
  return found;
}`;

// Playwright's locator, as far as the tests use it. An action waits for
// its element and, as Playwright's strict locators do, fails when the
// chain finds more than one; a click or hover is the real mouse at the
// element's middle, scrolled into view first when it is not.
class Locator {
  constructor(page, chain) {
    this.page = page;
    this.chain = chain;
  }

  locator(selector) { return new Locator(this.page, [...this.chain, selector]); }

  // `fn(elements, arg)` in the page
  all(fn, arg) {
    return this.page.evaluate(`async ({ chain, arg }) => (${fn})((${FIND})(chain), arg)`, { chain: this.chain, arg });
  }

  async one(fn, arg, { timeout = 30000 } = {}) {
    await this.waitFor({ state: 'attached', timeout });
    return this.all(`(els, arg) => {
      if (els.length !== 1) throw new Error(els.length + ' elements for ' + ${JSON.stringify(this.chain.join(' >> '))});
      return (${fn})(els[0], arg);
    }`, arg);
  }

  count() { return this.all((els) => els.length); }
  evaluate(fn, arg) { return this.one(fn, arg); }
  evaluateAll(fn, arg) { return this.all(fn, arg); }
  allTextContents() { return this.all((els) => els.map((e) => e.textContent)); }
  getAttribute(name) { return this.one((el, n) => el.getAttribute(n), name); }
  focus() { return this.one((el) => { el.focus(); }); }
  async isHidden() { return !(await this.all(VISIBLE)); }

  // a handle that stays on this element
  async elementHandle() {
    const n = await this.one((el) => (window.__handles ||= []).push(el) - 1);
    const page = this.page;
    return { evaluate: (fn, arg) => page.evaluate(`(a) => (${fn})(window.__handles[a.n], a.arg)`, { n, arg }) };
  }

  async waitFor({ state = 'visible', timeout = 30000 } = {}) {
    const test = {
      attached: '(els) => els.length > 0',
      detached: '(els) => els.length === 0',
      visible: VISIBLE,
      hidden: `(els) => !(${VISIBLE})(els)`,
    }[state];
    await this.page.waitForFunction(`async (chain) => (${test})((${FIND})(chain))`, this.chain, { timeout })
      .catch(() => { throw new Error(`${this.chain.join(' >> ')}: not ${state} after ${timeout} ms`); });
  }

  // the element's middle in the view, scrolled into it first if need be
  async middle() {
    await this.waitFor({ state: 'visible' });
    return this.one((el) => {
      const inView = (r) => r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth;
      if (!inView(el.getBoundingClientRect())) el.scrollIntoView({ block: 'center', inline: 'center' });
      const r = el.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
  }

  async hover() {
    const { x, y } = await this.middle();
    await this.page.mouse.move(x, y);
  }

  async click() {
    const { x, y } = await this.middle();
    await this.page.mouse.click(x, y);
  }
}

// Whether the first element found shows: it has a box and is not hidden
// (Playwright's "visible"); in the page.
const VISIBLE = `(els) => {
  const el = els[0];
  if (!el) return false;
  const r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== 'hidden';
}`;
