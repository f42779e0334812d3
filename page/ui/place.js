// @ts-check
// The reader's place in a scrolling list whose rows are held in chunks that
// the engine lays out only near the view (the style sheet's
// `content-visibility: auto`). A chunk not laid out yet stands in at an
// estimated height and takes its real height when it comes near the view;
// one laid out before keeps its last height while out of sight, and takes a
// new one when it comes back after its rows changed or the window was
// resized. The scroller has no scroll anchoring of the platform's (WebKit
// has none), so the keeper holds the place itself: the rows at the top of
// the view stay exactly where they are through any change of height above
// them (older rows put in, a chunk laid out, a row edited or removed out of
// sight, a resize), and a view resting at the bottom stays at the bottom.
//
// How: the rows from the top of the view down are marked with where they
// stand; after any change (the list's own, through `hold`, or a size the
// engine reports) the first marked row still there is put back where it
// stood, less what the reader scrolled meanwhile. A scroll by the reader
// marks the rows again.

import { chunkItems } from './chunks.js';

// Rows marked at a time: the first of them still in the list after a change
// is the one kept in place.
const MARKS = 8;
// A chunk never laid out stands in at this height per row, until rows of
// the list have been measured.
const ROW_GUESS = 44;

/**
 * How far to scroll a view (`view`, its top and bottom edges) to bring a
 * box into it (`box`: a row with what stands out of it), and with it the
 * part of it that holds the keyboard focus (`focus`, within `box`): the
 * least that shows the whole box; for a box taller than the view, its top
 * at the view's top, or the least that keeps the focused part in view.
 * Positive scrolls down.
 * @param {{ top: number, bottom: number }} view
 * @param {{ top: number, bottom: number }} box
 * @param {{ top: number, bottom: number }} focus
 */
export function revealShift(view, box, focus) {
  const clamp = (/** @type {number} */ x, /** @type {number} */ lo, /** @type {number} */ hi) => Math.min(hi, Math.max(lo, x));
  if (box.bottom - box.top <= view.bottom - view.top) return clamp(0, box.bottom - view.bottom, box.top - view.top);
  return clamp(box.top - view.top, focus.bottom - view.bottom, focus.top - view.top);
}

// Room left around what `reveal` brings into view: the focus ring stands
// out of its control.
const RING = 4;

/**
 * @param {{
 *   scroller: HTMLElement,
 *   list: HTMLElement,
 *   atBottom: () => boolean,
 *   toBottom: () => void,
 * }} options `list` (in `scroller`) holds chunks, each holding rows;
 *   `atBottom` tells whether the view rests at the bottom (read before a
 *   change), `toBottom` puts it back there
 */
export function placeKeeper({ scroller, list, atBottom, toBottom }) {
  /** @type {{ el: Element, at: number }[]} marked rows and how far below the view's top each stood */
  let marks = [];
  // the scroll position when they were marked, and how far the keeper
  // itself has scrolled since
  let from = 0;
  let moved = 0;
  // the last position the keeper set (its own scroll events change nothing)
  let set = NaN;
  // measured height of a row, for the chunks not laid out yet
  let rowHeight = ROW_GUESS;
  // the glide to a row under way (see `jump`): it stops, and the place is
  // kept again
  /** @type {(() => void) | null} */
  let gliding = null;

  /** @param {Element} chunk */
  const rowsOf = (chunk) => {
    const items = chunkItems(chunk);
    return items ? items.children : chunk.children;
  };

  const viewTop = () => scroller.getBoundingClientRect().top + scroller.clientTop;

  /**
   * The first of `els` whose bottom edge is below `y` (els.length when none).
   * @param {HTMLCollection} els
   * @param {number} y
   */
  function firstBelow(els, y) {
    let lo = 0;
    let hi = els.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (els[mid].getBoundingClientRect().bottom > y) hi = mid;
      else lo = mid + 1;
    }
    return lo;
  }

  /**
   * Whether the engine lays out the rows of `chunk` now. One it skips (just
   * scrolled to, its rows not drawn yet) is about to take its real height.
   * @param {Element} chunk
   */
  const laidOut = (chunk) => {
    const row = rowsOf(chunk)[0];
    return !row || typeof row.checkVisibility !== 'function' || row.checkVisibility({ contentVisibilityAuto: true });
  };

  // Marks the rows from the top of the view down: first those of the
  // chunks laid out (what the reader sees), then those of chunks the engine
  // skips for now (just scrolled to, drawn in a frame or two) where the
  // engine places them within their chunk, and last such chunks' tops.
  function mark() {
    marks = [];
    from = scroller.scrollTop;
    moved = 0;
    set = NaN;
    const top = viewTop();
    const bottom = top + scroller.clientHeight;
    const chunks = list.children;
    /** @type {typeof marks} */
    const unseen = [];
    for (let c = firstBelow(chunks, top); c < chunks.length && marks.length < MARKS; c++) {
      const chunk = chunks[c];
      const box = chunk.getBoundingClientRect();
      if (box.top >= bottom) break;
      const rows = rowsOf(chunk);
      if (!rows.length) continue;
      const seen = laidOut(chunk);
      if (seen) rowHeight = box.height / rows.length;
      const into = seen ? marks : unseen;
      for (let r = box.top < top ? firstBelow(rows, top) : 0; r < rows.length && into.length < MARKS; r++) {
        const at = rows[r].getBoundingClientRect();
        if (at.top >= bottom) break;
        if (at.height) into.push({ el: rows[r], at: at.top - top });
      }
      if (!seen) unseen.push({ el: chunk, at: box.top - top });
    }
    marks.push(...unseen);
  }

  // Puts the first marked row still in the list back where it stood, less
  // what was scrolled since.
  function keepMarks() {
    const m = marks.find((x) => x.el.isConnected && list.contains(x.el));
    if (!m) {
      mark();
      return;
    }
    const now = m.el.getBoundingClientRect().top - viewTop();
    const want = m.at - (scroller.scrollTop - from - moved);
    const off = now - want;
    if (Math.abs(off) < 0.5) return;
    const before = scroller.scrollTop;
    scroller.scrollTop = before + off;
    set = scroller.scrollTop;
    moved += set - before;
  }

  // The view back at the bottom when it rests there, else the marked rows
  // where they stood.
  function keep() {
    if (gliding) return;
    if (atBottom()) toBottom();
    else keepMarks();
  }

  const STOPPERS = ['wheel', 'touchstart', 'pointerdown', 'keydown'];

  /**
   * Brings `row` to the middle of the view, in a short glide (or at once),
   * aiming in every frame at where the row stands then: the rows laid out
   * on the way, or put in above meanwhile, move it. The glide goes on until
   * the row stays put (a second at most); the reader's place is not kept
   * meanwhile. A wheel, a touch, a press or a key in the view, or any other
   * scrolling of it, stops the glide where it is.
   * @param {Element} row
   * @param {boolean} smooth
   */
  function jump(row, smooth) {
    if (gliding) gliding();
    const start = scroller.scrollTop;
    const began = performance.now();
    const aim = () => {
      const b = row.getBoundingClientRect();
      const view = scroller.getBoundingClientRect();
      return scroller.scrollTop + (b.top + b.bottom) / 2 - (view.top + scroller.clientTop + scroller.clientHeight / 2);
    };
    const span = smooth ? Math.min(600, 250 + Math.abs(aim() - start) / 20) : 0;
    let frame = 0;
    let still = 0;
    const stop = () => {
      cancelAnimationFrame(frame);
      for (const type of STOPPERS) scroller.removeEventListener(type, stop);
      gliding = null;
      mark();
    };
    const step = () => {
      if (!row.isConnected) return stop();
      const t = span ? Math.min(1, (performance.now() - began) / span) : 1;
      const ease = 1 - (1 - t) ** 3;
      const was = scroller.scrollTop;
      scroller.scrollTop = start + (aim() - start) * ease;
      set = scroller.scrollTop;
      // done once the row is drawn and has stood still for two frames
      const chunk = row.parentElement && row.parentElement.parentElement;
      still = t === 1 && set === was && (!chunk || laidOut(chunk)) ? still + 1 : 0;
      if (still >= 2 || performance.now() - began > span + 1000) return stop();
      frame = requestAnimationFrame(step);
    };
    for (const type of STOPPERS) scroller.addEventListener(type, stop, { passive: true });
    gliding = stop;
    step();
  }

  // Chunks are watched for changes of height; a new one stands in at an
  // estimate of its rows' height until it is laid out.
  /** @type {Set<Element>} */
  const watched = new Set();
  const sizes = typeof ResizeObserver === 'function' ? new ResizeObserver(() => keep()) : null;
  function watch() {
    if (!sizes) return;
    for (const c of list.children) {
      if (watched.has(c)) continue;
      watched.add(c);
      /** @type {HTMLElement} */ (c).style.setProperty('contain-intrinsic-block-size', `auto ${Math.round(rowsOf(c).length * rowHeight)}px`);
      sizes.observe(c);
    }
    if (watched.size > list.childElementCount) {
      for (const c of watched) {
        if (c.parentNode === list) continue;
        sizes.unobserve(c);
        watched.delete(c);
      }
    }
  }
  if (sizes) sizes.observe(scroller);

  scroller.addEventListener('scroll', () => {
    // the keeper's own moves leave the marks as they are; the reader's
    // (or a move to the bottom) marks the rows now on screen, once what
    // changed since the last marks is made good (a view resting at the
    // bottom stays there instead)
    if (scroller.scrollTop === set) return;
    if (gliding) {
      gliding();
      return;
    }
    if (!atBottom()) keepMarks();
    mark();
  }, { passive: true });

  return {
    jump,
    /**
     * Scrolls the least that brings `parts` (a row and what stands out of
     * it) into view with `focus`, the control of theirs that holds the
     * keyboard focus (see `revealShift`). The rows then in view are the
     * reader's place, as after any scrolling of the reader's.
     * @param {(Element | null)[]} parts
     * @param {Element} focus
     */
    reveal(parts, focus) {
      if (gliding) gliding();
      const f = focus.getBoundingClientRect();
      const near = { top: f.top - RING, bottom: f.bottom + RING };
      const box = { ...near };
      for (const part of parts) {
        if (!part) continue;
        const b = part.getBoundingClientRect();
        if (!b.height) continue;
        box.top = Math.min(box.top, b.top);
        box.bottom = Math.max(box.bottom, b.bottom);
      }
      const top = viewTop();
      const shift = revealShift({ top, bottom: top + scroller.clientHeight }, box, near);
      if (Math.abs(shift) >= 0.5) scroller.scrollTop += shift;
    },
    /**
     * Runs `change` (anything that changes the list or what stands above
     * it) keeping the reader's place.
     * @param {() => void} change
     */
    hold(change) {
      if (gliding) {
        // the glide aims at its row wherever the change puts it
        try {
          change();
        } finally {
          watch();
        }
        return;
      }
      const stay = atBottom();
      // what moved since the rows were marked is made good first; the
      // marks stay (marking again would take in the last fraction of a
      // pixel that scrolling could not make good)
      if (!stay) keepMarks();
      const was = scroller.scrollTop;
      try {
        change();
      } finally {
        watch();
        // the change itself may have moved the view (the list grown too
        // short for where it stood): no scrolling of the reader's
        from += scroller.scrollTop - was;
        if (stay) toBottom();
        else keep();
      }
    },
  };
}
