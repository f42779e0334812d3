// A keyed list held in chunks, in Chromium with small chunks so that every
// path is taken often: seeded random runs of insertions (at the top, at the
// end, at a chunk's edge, inside a chunk), removals, redrawn items and
// strangers put in by someone else. After every step the items are exactly
// the wanted ones in order, in chunks none empty and none past twice its
// size, an item whose values did not change is the same element, and such
// an item was not even taken out and put back (the browser would lay it out
// again), unless its chunk grew past twice its size and was cut: then it
// went into a new chunk after its own, which kept the items before it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from '../support/chromium.mjs';
import { bundleEntry } from '../support/page-bundle.mjs';

const ENTRY = `
import { syncKeyed } from './page/ui/keyed-list.js';
import { chunkedItems, chunkItems } from './page/ui/chunks.js';

function random(seed) {
  let a = seed >>> 0;
  return (n) => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return Math.floor((((t ^ (t >>> 14)) >>> 0) / 4294967296) * n);
  };
}

window.run = (seed, size, steps) => {
  const int = random(seed);
  const parent = document.createElement('ol');
  document.body.replaceChildren(parent);
  let items = [];
  let kept = new Map();
  let serial = 0;
  const fresh = () => ({ key: 'k' + serial++, v: 0 });
  // every item taken out of a chunk, to tell moves from rows left alone
  const watch = new MutationObserver(() => {});
  watch.observe(parent, { childList: true, subtree: true });
  const draw = (item) => {
    const li = document.createElement('li');
    li.textContent = item.key + ':' + item.v;
    return li;
  };
  for (let step = 0; step < steps; step++) {
    const op = int(7);
    const at = int(items.length + 1);
    const n = 1 + int(3 * size);
    if (op === 0) items = [...Array.from({ length: n }, fresh), ...items];
    else if (op === 1) items = [...items, ...Array.from({ length: 1 + int(2) }, fresh)];
    else if (op === 2) items.splice(at, 0, ...Array.from({ length: n }, fresh));
    else if (op === 3) items.splice(at, 1 + int(size));
    else if (op === 4 && items.length) items[int(items.length)].v++;
    else if (op === 5 && items.length) {
      // someone else's child, in the list, in a chunk or among its items
      const chunk = parent.children[int(parent.childElementCount)];
      const where = !chunk ? parent : [parent, chunk, chunkItems(chunk)][int(3)];
      where.insertBefore(document.createElement('li'), where.children[int(where.childElementCount + 1)] || null);
    } else if (op === 6) items = items.filter(() => int(4) > 0);
    const before = new Map([...kept].map(([k, c]) => [k, c.el]));
    const sigs = new Map([...kept].map(([k, c]) => [k, c.sig[0]]));
    const chunkOf = new Map([...parent.querySelectorAll(':scope > li > ol > li')].map((el) => [el, el.parentElement.parentElement]));
    const oldChunks = new Set(parent.children);
    watch.takeRecords();
    kept = syncKeyed(parent, kept, items, (it) => [it.v], draw, size);
    const takenOut = new Set(watch.takeRecords().flatMap((r) => [...r.removedNodes]));
    const got = chunkedItems(parent).map((el) => el.textContent);
    const want = items.map((it) => it.key + ':' + it.v);
    const bad = (what) => 'step ' + step + ' (op ' + op + '): ' + what;
    if (got.join() !== want.join()) return bad('items ' + got.join() + ' instead of ' + want.join());
    for (const c of parent.children) {
      if (!c.matches('li.chunk') || c.childElementCount !== 1 || !c.firstElementChild.matches('ol[role="none"]')) {
        return bad('a stranger stayed: ' + c.outerHTML);
      }
      const n = c.firstElementChild.childElementCount;
      if (!n || n > 2 * size) return bad('a chunk of ' + n);
    }
    for (const it of items) {
      const el = kept.get(it.key).el;
      if (before.has(it.key) && sigs.get(it.key) === it.v && el !== before.get(it.key)) {
        return bad(it.key + ' was built again');
      }
      if (el !== before.get(it.key) || !takenOut.has(el) || !chunkOf.has(el)) continue;
      // an item that stays, moved: only out of a chunk that was cut
      const was = chunkOf.get(el);
      const now = el.parentElement.parentElement;
      let c = now;
      while (c && c !== was && !oldChunks.has(c)) c = c.previousElementSibling;
      if (c !== was || oldChunks.has(now) || !chunkItems(was).childElementCount) return bad(it.key + ' stays but was taken out and put back');
    }
  }
  return 'ok';
};
`;

test('a keyed list in chunks stays in order, in sound chunks, through random changes', { timeout: 60_000 }, async (t) => {
  const browser = await launchBrowser();
  t.after(() => browser.close());
  const page = await browser.newPage();
  await page.setContent('<!doctype html><body></body>');
  await page.addScriptTag({ type: 'module', content: await bundleEntry(ENTRY, 'chunks-entry.js') });
  await page.waitForFunction(() => typeof window.run === 'function');
  for (const seed of [1, 2, 3, 4, 5, 6, 7, 8]) {
    for (const size of [1, 3, 8]) {
      assert.equal(await page.evaluate(([s, n]) => window.run(s, n, 300), [seed, size]), 'ok', `seed ${seed}, size ${size}`);
    }
  }
});
