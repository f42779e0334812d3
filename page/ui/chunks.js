// @ts-check
// Children of a long list held in chunks: the list's own children are
// plain blocks (`div.chunk`, no box of their own), each holding a run of
// the items in order. A change then lays out one chunk and the short list
// of chunks, instead of every item: removing or growing one item of a
// thousand costs what a list of a few dozen would. Items are put in where
// they belong (a run at a chunk's edge tops up the neighbour before it,
// the rest goes in new chunks), items that stay are never moved, a chunk
// that grows past twice its size is cut in pieces and an empty one is taken
// out.

export const CHUNK_CLASS = 'chunk';

/** @param {Element} el */
const isChunk = (el) => el.tagName === 'DIV' && el.classList.contains(CHUNK_CLASS);

function newChunk() {
  const c = document.createElement('div');
  c.className = CHUNK_CLASS;
  return c;
}

/**
 * The item after `el`, across chunks (null at the end).
 * @param {Element} el
 */
function after(el) {
  const n = el.nextElementSibling;
  if (n) return n;
  let c = el.parentElement ? el.parentElement.nextElementSibling : null;
  while (c && !c.firstElementChild) c = c.nextElementSibling;
  return c ? c.firstElementChild : null;
}

/**
 * The items of `parent`, in order.
 * @param {Element} parent
 * @returns {Element[]}
 */
export function chunkedItems(parent) {
  const out = [];
  for (const c of parent.children) out.push(...c.children);
  return out;
}

/**
 * `items` in new chunks of about `size` each, as even as can be.
 * @param {Element[]} items
 * @param {number} size
 */
function pieces(items, size) {
  const frag = document.createDocumentFragment();
  const count = Math.ceil(items.length / size);
  for (let k = 0; k < count; k++) {
    const c = newChunk();
    c.append(...items.slice(Math.round((k * items.length) / count), Math.round(((k + 1) * items.length) / count)));
    frag.append(c);
  }
  return frag;
}

/**
 * Puts `run` (items, in order) in before `cursor` (an item of `parent`, or
 * null for the end).
 * @param {Element} parent
 * @param {Element[]} run
 * @param {Element | null} cursor
 * @param {number} size items a chunk is filled to
 */
function putIn(parent, run, cursor, size) {
  const home = cursor ? /** @type {Element} */ (cursor.parentElement) : null;
  if (home && cursor !== home.firstElementChild) {
    // inside a chunk: it takes the run, and is split when it grew too long
    const frag = document.createDocumentFragment();
    frag.append(...run);
    home.insertBefore(frag, cursor);
    if (home.childElementCount > 2 * size) {
      // into pieces of about `size`, the first staying where it is
      const kids = [...home.children];
      const first = Math.round(kids.length / Math.ceil(kids.length / size));
      home.after(pieces(kids.slice(first), size));
    }
    return;
  }
  // at the edge between two chunks (or at an end): the chunk before tops up
  let i = 0;
  let before = home ? home.previousElementSibling : parent.lastElementChild;
  while (before && !before.firstElementChild) before = before.previousElementSibling;
  if (before && before.childElementCount < size) {
    const take = run.slice(0, size - before.childElementCount);
    before.append(...take);
    i = take.length;
  }
  if (i === run.length) return;
  parent.insertBefore(pieces(run.slice(i), size), home);
}

/**
 * Makes the items of `parent` exactly `want`, in order. `staying`: how many
 * of `want` were already in `parent`, in order, once the items not wanted
 * any more were taken out; anything else found in `parent` (someone else's
 * children) is taken out.
 * @param {Element} parent
 * @param {Element[]} want
 * @param {number} staying
 * @param {number} size
 */
export function placeChunked(parent, want, staying, size) {
  let held = 0;
  let strangers = false;
  for (const c of parent.children) {
    if (isChunk(c)) held += c.childElementCount;
    else strangers = true;
  }
  if (strangers || held !== staying) {
    const wanted = new Set(want);
    for (const c of [...parent.children]) {
      if (!isChunk(c)) c.remove();
      else for (const item of [...c.children]) if (!wanted.has(item)) item.remove();
    }
  }
  let cursor = null;
  for (const c of parent.children) if ((cursor = c.firstElementChild)) break;
  /** @type {Element[]} */
  let run = [];
  for (const el of want) {
    if (el === cursor) {
      if (run.length) putIn(parent, run, cursor, size);
      run = [];
      cursor = after(cursor);
    } else {
      run.push(el);
    }
  }
  if (run.length) putIn(parent, run, null, size);
  for (const c of [...parent.children]) if (!c.firstElementChild) c.remove();
}
