// @ts-check
// A list whose children are kept by key: each child remembers the
// signature (the values it was drawn from) it was built with, and bringing
// the list up to date builds only the children whose signature changed,
// takes out those no longer wanted and puts new ones in. The children are
// held in chunks (see chunks.js); those that stay are never moved, so what
// the browser already laid out stays as it is. A child may also be mended
// in place by `draw`, which is given what was kept under its key.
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
 * Makes the children of `parent`'s chunks exactly the elements of `items`,
 * in order. `kept` holds what the previous call left (by key); elements in
 * `parent` that are not wanted now are removed, whoever put them there.
 * @template {{ key: string }} T
 * @param {Element} parent
 * @param {Map<string, KeptChild>} kept
 * @param {Iterable<T>} items
 * @param {(item: T) => readonly unknown[]} sigOf what the item's element shows
 *   (it may give the same array every time: what is kept is a copy)
 * @param {(item: T, old: KeptChild | null) => Element} draw builds the item's
 *   element, or mends and returns the element kept under its key (`old`,
 *   whose signature differs)
 * @param {number} chunk the children are held in chunks of about this many
 * @returns {Map<string, KeptChild>} what to keep for the next call
 */
export function syncKeyed(parent, kept, items, sigOf, draw, chunk) {
  /** @type {Map<string, KeptChild>} */
  const next = new Map();
  /** @type {Element[]} */
  const want = [];
  for (const item of items) {
    const sig = sigOf(item);
    const old = kept.get(item.key);
    if (old && sameSig(old.sig, sig)) {
      next.set(item.key, old);
      want.push(old.el);
      continue;
    }
    const el = draw(item, old || null);
    next.set(item.key, { el, sig: sig.slice() });
    want.push(el);
  }
  // What leaves goes first, so that what stays is found in order: the kept
  // elements that are not wanted now (placing takes out any stranger).
  /** @param {Element} el */
  const held = (el) => {
    const chunk = el.parentNode && el.parentNode.parentNode;
    return !!chunk && chunk.parentNode === parent;
  };
  let staying = 0;
  for (const [key, old] of kept) {
    const now = next.get(key);
    if (now && now.el === old.el) {
      if (held(old.el)) staying++;
    } else if (held(old.el)) {
      old.el.remove();
    }
  }
  placeChunked(parent, want, staying, chunk);
  return next;
}
