// @ts-check
// Children of a long list held in chunks: the list's own children are
// chunks (`li.chunk`), each holding a run of the items in order in a list
// of its own that is no list to assistive technologies (an `ol` with the
// role "none", so that the items, list items themselves, stand in a list
// for every checker). A change then lays out one chunk and the short list
// of chunks, instead of every item: removing or growing one item of a
// thousand costs what a list of a few dozen would, and the engine may skip
// the chunks far from the view. Items are put in where they belong (a run
// at a chunk's edge tops up the neighbour before it, the rest goes in new
// chunks), items that stay are never moved, a chunk that grows past twice
// its size is cut in pieces (its first piece staying where it is) and an
// empty one is taken out.

export const CHUNK_CLASS = 'chunk';

// The item lists of the chunks made here.
/** @type {WeakSet<Element>} */
const itemLists = new WeakSet();

/**
 * The list holding a chunk's items.
 * @param {Element} chunk
 */
export const chunkItems = (chunk) => /** @type {Element} */ (chunk.firstElementChild);

/** @param {Element} el a chunk, with nothing in it but its item list */
const isChunk = (el) => el.classList.contains(CHUNK_CLASS) && el.childElementCount === 1
  && itemLists.has(/** @type {Element} */ (el.firstElementChild));

function newChunk() {
  const items = document.createElement('ol');
  items.setAttribute('role', 'none');
  itemLists.add(items);
  const c = document.createElement('li');
  c.className = CHUNK_CLASS;
  c.append(items);
  return c;
}

/**
 * The first item of the first chunk from `c` on that holds any (null when
 * none does).
 * @param {Element | null} c
 */
function firstFrom(c) {
  while (c && !chunkItems(c).firstElementChild) c = c.nextElementSibling;
  return c ? chunkItems(c).firstElementChild : null;
}

/**
 * The item after `el`, across chunks (null at the end).
 * @param {Element} el
 */
function after(el) {
  const n = el.nextElementSibling;
  if (n) return n;
  const chunk = /** @type {Element} */ (el.parentElement).parentElement;
  return firstFrom(chunk ? chunk.nextElementSibling : null);
}

/**
 * The items of `parent`, in order.
 * @param {Element} parent
 * @returns {Element[]}
 */
export function chunkedItems(parent) {
  const out = [];
  for (const c of parent.children) out.push(...chunkItems(c).children);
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
    chunkItems(c).append(...items.slice(Math.round((k * items.length) / count), Math.round(((k + 1) * items.length) / count)));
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
  const chunk = home ? /** @type {Element} */ (home.parentElement) : null;
  if (home && chunk && cursor !== home.firstElementChild) {
    // inside a chunk: it takes the run, and is cut when it grew too long
    const frag = document.createDocumentFragment();
    frag.append(...run);
    home.insertBefore(frag, cursor);
    if (home.childElementCount > 2 * size) {
      // into pieces of about `size`, the first staying where it is
      const kids = [...home.children];
      const first = Math.round(kids.length / Math.ceil(kids.length / size));
      chunk.after(pieces(kids.slice(first), size));
    }
    return;
  }
  // at the edge between two chunks (or at an end): the chunk before tops up
  let i = 0;
  let before = chunk ? chunk.previousElementSibling : parent.lastElementChild;
  while (before && !chunkItems(before).firstElementChild) before = before.previousElementSibling;
  const into = before ? chunkItems(before) : null;
  if (into && into.childElementCount < size) {
    const take = run.slice(0, size - into.childElementCount);
    into.append(...take);
    i = take.length;
  }
  if (i === run.length) return;
  parent.insertBefore(pieces(run.slice(i), size), chunk);
}

/**
 * Makes the items of `parent` exactly `want`, in order. `staying`: how many
 * of `want` were already in `parent`, in order, once the items not wanted
 * any more were taken out; anything else found in `parent` or its chunks
 * (someone else's children) is taken out.
 * @param {Element} parent
 * @param {Element[]} want
 * @param {number} staying
 * @param {number} size
 */
export function placeChunked(parent, want, staying, size) {
  let held = 0;
  let strangers = false;
  for (const c of parent.children) {
    if (isChunk(c)) held += chunkItems(c).childElementCount;
    else strangers = true;
  }
  if (strangers || held !== staying) {
    const wanted = new Set(want);
    for (const c of [...parent.children]) {
      const items = c.classList.contains(CHUNK_CLASS) ? [...c.children].find((x) => itemLists.has(x)) : null;
      if (!items) {
        c.remove();
        continue;
      }
      for (const x of [...c.children]) if (x !== items) x.remove();
      for (const item of [...items.children]) if (!wanted.has(item)) item.remove();
    }
  }
  let cursor = firstFrom(parent.firstElementChild);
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
  for (const c of [...parent.children]) if (!chunkItems(c).firstElementChild) c.remove();
}
