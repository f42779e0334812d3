// @ts-check
// Short messages at the bottom of the window, four seconds each; a lasting
// one stays as long as it takes to read, counted while the page is seen.
import { $ } from './dom.js';

export const TOAST_MS = 4000;

/**
 * How long a lasting text stays on screen: two seconds to notice it and
 * 300 ms a word (200 words a minute), never less than a short one.
 * @param {string} text
 * @returns {number}
 */
export function readingMs(text) {
  const words = text.split(/\s+/u).filter(Boolean).length;
  return Math.max(TOAST_MS, 2000 + 300 * words);
}

/**
 * Calls `done` once the page has been seen for `ms`: the time runs only
 * while the document is visible (a window hidden in the notification area
 * or minimized keeps the text for when it comes back).
 * @param {number} ms
 * @param {() => void} done
 */
function afterSeenFor(ms, done) {
  let left = ms;
  let since = 0;
  /** @type {ReturnType<typeof setTimeout> | null} */
  let timer = null;
  const finish = () => {
    document.removeEventListener('visibilitychange', follow);
    done();
  };
  const run = () => {
    if (timer !== null || document.hidden) return;
    since = Date.now();
    timer = setTimeout(finish, left);
  };
  const pause = () => {
    if (timer === null) return;
    clearTimeout(timer);
    timer = null;
    left = Math.max(0, left - (Date.now() - since));
  };
  function follow() {
    if (document.hidden) pause();
    else run();
  }
  document.addEventListener('visibilitychange', follow);
  run();
}

// Toasts stay above everything, open modal dialogs included: those sit in
// the top layer, so the toast area joins it as a manual pop-over and is put
// back on top for each new toast. It leaves the top layer once empty.
function raise(area) {
  if (typeof area.showPopover !== 'function') return;
  try {
    if (!area.hasAttribute('popover')) area.setAttribute('popover', 'manual');
    if (area.matches(':popover-open')) area.hidePopover();
    area.showPopover();
  } catch {
    // an engine without pop-overs keeps the area's own stacking level
  }
}

function settle(area) {
  if (area.childElementCount || typeof area.hidePopover !== 'function') return;
  try {
    if (area.matches(':popover-open')) area.hidePopover();
  } catch {
    // nothing to undo
  }
}

/**
 * @param {string} text
 * @param {{ lasting?: boolean }} [options] `lasting`: stays until read (above)
 */
export function toast(text, { lasting = false } = {}) {
  const area = $('toasts');
  const el = document.createElement('div');
  el.className = 'toast';
  el.setAttribute('role', 'status');
  el.textContent = text;
  area.append(el);
  raise(area);
  const end = () => {
    el.remove();
    settle(area);
  };
  if (lasting) afterSeenFor(readingMs(text), end);
  else setTimeout(end, TOAST_MS);
  return el;
}
