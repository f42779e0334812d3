// @ts-check
// The keyboard focus across a change of the message list: a control that
// the change draws again (a reaction the server answered, a row built anew)
// gets the focus back; one that is gone hands it to the control that now
// stands in its place in the row; a row that is gone (a deletion) hands it
// to the next row's tool bar, else to the composer. A control that the
// member moves the focus to brings its whole row into view.
import { C } from './hub.js';
import { list, input } from '../../ui/dom.js';

const CONTROLS = 'button, [href], [tabindex]:not([tabindex="-1"]), video, audio';

/** @param {Element} row */
const controlsOf = (row) => [...row.querySelectorAll(CONTROLS)];

/**
 * Where the focus stands in the list, or null when it is elsewhere.
 * @returns {{ id: string, selector: string | null, index: number } | null}
 */
function focusInList() {
  const active = document.activeElement;
  if (!active || !list.contains(active)) return null;
  const row = active.closest('.msg');
  if (!row) return null;
  const react = active.getAttribute('data-react');
  const action = active.getAttribute('data-action');
  const selector = react !== null ? `[data-react="${CSS.escape(react)}"]`
    : action !== null ? `[data-action="${CSS.escape(action)}"]` : null;
  return { id: row.getAttribute('data-id') || '', selector, index: controlsOf(row).indexOf(active) };
}

// The focus being put back after a change: not a move of the member's,
// so the view stays where the reader has it.
let restoring = false;

/** @param {Element | null | undefined} el */
function focusOn(el) {
  if (!el) return false;
  restoring = true;
  try {
    /** @type {HTMLElement} */ (el).focus({ preventScroll: true });
  } finally {
    restoring = false;
  }
  return document.activeElement === el;
}

// A row's control that takes the keyboard focus (Tab, Shift+Tab) brings
// the whole row into view, with its tool bar above it: the engine alone
// brings only the control, and the bar stands above its row, so the last
// message's text could stay below the edge while its « Supprimer » has
// the focus. A focus from the pointer leaves the view as it is.
export function installRowReveal() {
  list.addEventListener('focusin', (e) => {
    const el = e.target;
    if (restoring || !(el instanceof Element) || !el.matches(':focus-visible')) return;
    const row = el.closest('.msg');
    if (row) C.revealRow(row, el);
  });
}

/**
 * Runs `change` on the list, keeping the keyboard focus on the list's
 * controls as above, as long as `sameRows` says that the list still shows
 * the rows it showed (the same room).
 * @param {() => void} change
 * @param {() => boolean} sameRows
 */
export function keepingListFocus(change, sameRows) {
  const was = focusInList();
  change();
  if (!was || !sameRows()) return;
  const active = document.activeElement;
  if (active && active !== document.body && active.isConnected) return;
  const row = list.querySelector(`.msg[data-id="${CSS.escape(was.id)}"]`);
  if (row) {
    const controls = controlsOf(row);
    if (focusOn((was.selector && row.querySelector(was.selector)) || controls[Math.min(was.index, controls.length - 1)])) return;
  }
  // the row went: the first row after it that has a tool bar
  const gone = Number(was.id);
  for (const next of list.querySelectorAll('.msg')) {
    const id = Number(next.getAttribute('data-id'));
    if (Number.isFinite(id) && id > gone && focusOn(next.querySelector('.tools button'))) return;
  }
  if (input && !(/** @type {HTMLTextAreaElement} */ (input)).disabled) input.focus({ preventScroll: true });
}
