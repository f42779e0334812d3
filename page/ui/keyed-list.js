// @ts-check
// A list whose children are kept by key: each child remembers the
// signature (the values it was drawn from) it was built with, and bringing
// the list up to date builds only the children whose signature changed,
// takes out those no longer wanted and puts new ones in, each run of
// neighbours with one insertion. Children that stay are never moved, so
// what the browser already laid out stays as it is. A child may also be
// mended in place by `draw`, which is given what was kept under its key.
// A long list may hold its children in chunks (see chunks.js).
import { placeChunked } from './chunks.js';

/** @typedef {{ el: Element, sig: readonly unknown[] }} KeptChild */

/**
 * @param {readonly unknown[]} a
 * @param {readonly unknown[]} b
 */
function sameSig(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (!Object.is(a[i], b[i])) return false;
  return true;
}

/**
 * Makes the children of `parent` exactly the elements of `items`, in
 * order. `kept` holds what the previous call left (by key); elements in
 * `parent` that are not wanted now are removed, whoever put them there.
 * @template {{ key: string }} T
 * @param {Element} parent
 * @param {Map<string, KeptChild>} kept
 * @param {Iterable<T>} items
 * @param {(item: T) => readonly unknown[]} sigOf what the item's element shows
 * @param {(item: T, old: KeptChild | null) => Element} draw builds the item's
 *   element, or mends and returns the element kept under its key (`old`,
 *   whose signature differs)
 * @param {number} [chunk] when given, the children are held in chunks of
 *   about this many
 * @returns {{ kept: Map<string, KeptChild>, built: number }} what to keep for the next call, and how many
 *   elements were built
 */
export function syncKeyed(parent, kept, items, sigOf, draw, chunk = 0) {
  /** @type {Map<string, KeptChild>} */
  const next = new Map();
  /** @type {Element[]} */
  const want = [];
  let built = 0;
  for (const item of items) {
    const sig = sigOf(item);
    const old = kept.get(item.key);
    let el;
    if (old && sameSig(old.sig, sig)) {
      el = old.el;
    } else {
      el = draw(item, old || null);
      if (!old || el !== old.el) built++;
    }
    next.set(item.key, { el, sig });
    want.push(el);
  }
  // What leaves goes first, so that what stays is found in order below:
  // the kept elements that are not wanted now, and, when the parent holds
  // more than what stays (someone else put children in), every stranger.
  /** @param {Element} el */
  const held = chunk ? (el) => !!el.parentNode && el.parentNode.parentNode === parent : (el) => el.parentNode === parent;
  let staying = 0;
  for (const [key, old] of kept) {
    const now = next.get(key);
    if (now && now.el === old.el) {
      if (held(old.el)) staying++;
    } else if (held(old.el)) {
      old.el.remove();
    }
  }
  if (chunk) {
    placeChunked(parent, want, staying, chunk);
    return { kept: next, built };
  }
  if (parent.childElementCount !== staying) {
    const wanted = new Set(want);
    for (let c = parent.firstElementChild; c;) {
      const after = c.nextElementSibling;
      if (!wanted.has(c)) c.remove();
      c = after;
    }
  }
  let cursor = parent.firstElementChild;
  /** @type {DocumentFragment | null} */
  let run = null;
  for (const el of want) {
    if (el === cursor) {
      if (run) parent.insertBefore(run, cursor);
      run = null;
      cursor = cursor.nextElementSibling;
    } else {
      if (!run) run = document.createDocumentFragment();
      run.append(el);
    }
  }
  if (run) parent.insertBefore(run, cursor);
  return { kept: next, built };
}
