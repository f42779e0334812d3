// @ts-check
// Keyboard focus helpers: the controls of a region, focus kept on a control
// that a redraw replaces, and the arrow keys of groups with one tab stop.

const FOCUSABLE = 'button, [href], input, select, textarea, [tabindex]';

/**
 * Whether the keyboard can reach `el` now: enabled, shown, not taken out
 * of the tab order.
 * @param {HTMLElement} el
 */
const reachable = (el) => (
  el.tabIndex >= 0
  && !(/** @type {any} */ (el).disabled)
  && !el.closest('[inert]')
  && el.getClientRects().length > 0
  && getComputedStyle(el).visibility !== 'hidden'
);

/**
 * The controls of `root` that the keyboard can reach now, in document
 * order.
 * @param {ParentNode} root
 * @returns {HTMLElement[]}
 */
export function focusables(root) {
  return /** @type {HTMLElement[]} */ ([...root.querySelectorAll(FOCUSABLE)]).filter(reachable);
}

/**
 * The first (or the last) control of `root` that the keyboard can reach,
 * looked for from that end only: the controls of a long list are not all
 * measured.
 * @param {ParentNode} root
 * @param {boolean} last
 * @returns {HTMLElement | null}
 */
function edgeFocusable(root, last) {
  const all = /** @type {NodeListOf<HTMLElement>} */ (root.querySelectorAll(FOCUSABLE));
  for (let i = 0; i < all.length; i++) {
    const el = all[last ? all.length - 1 - i : i];
    if (reachable(el)) return el;
  }
  return null;
}

/**
 * Keeps a Tab key press (`e`) inside `root`: Tab on its last control goes
 * to its first, Shift+Tab on its first to its last. Other presses are left
 * to the engine.
 * @param {KeyboardEvent} e
 * @param {Element} root
 */
export function cycleTab(e, root) {
  if (document.activeElement !== edgeFocusable(root, !e.shiftKey)) return;
  const to = edgeFocusable(root, e.shiftKey);
  if (!to) return;
  e.preventDefault();
  to.focus();
}

/**
 * Runs `change`, which may rebuild what holds the focus inside `root`, and
 * then puts the focus on the control that took its place: the one under
 * `root` that `selectorOf` names for the control focused before.
 * @param {Element} root
 * @param {(el: Element) => string | null} selectorOf
 * @param {() => void} change
 */
export function keepFocus(root, selectorOf, change) {
  const active = document.activeElement;
  const selector = active && active !== root && root.contains(active) ? selectorOf(active) : null;
  change();
  if (!selector || (document.activeElement && root.contains(document.activeElement) && document.activeElement !== root)) return;
  const again = /** @type {HTMLElement | null} */ (root.querySelector(selector));
  if (again) again.focus({ preventScroll: true });
}

/**
 * Where an arrow key moves in a grid of `count` items, `columns` wide, from
 * item `index`: Left and Right one item (on to the next line, never past
 * either end), Up and Down one line (staying put at the top and bottom
 * lines), Home and End to the ends of the line, or of the whole grid with
 * Control. A group on one line is a grid of `count` columns. Null for any
 * other key.
 * @param {number} index
 * @param {number} count
 * @param {number} columns
 * @param {{ key: string, ctrlKey?: boolean }} key
 * @returns {number | null}
 */
export function gridStep(index, count, columns, { key, ctrlKey = false }) {
  const lineStart = index - (index % columns);
  switch (key) {
    case 'ArrowLeft': return Math.max(0, index - 1);
    case 'ArrowRight': return Math.min(count - 1, index + 1);
    case 'ArrowUp': return index - columns >= 0 ? index - columns : index;
    case 'ArrowDown': return index + columns < count ? index + columns : index;
    case 'Home': return ctrlKey ? 0 : lineStart;
    case 'End': return ctrlKey ? count - 1 : Math.min(count - 1, lineStart + columns - 1);
    default: return null;
  }
}

/**
 * Whether a key press is Tab, with or without Shift. WebKitGTK names
 * Shift+Tab (the X key ISO_Left_Tab) "Unidentified"; its code stays "Tab".
 * @param {KeyboardEvent} e
 */
export const isTabKey = (e) => e.key === 'Tab' || (e.key === 'Unidentified' && e.code === 'Tab');

/**
 * Makes `items` one tab stop: only `current` can be reached with Tab.
 * @param {HTMLElement[]} items
 * @param {HTMLElement | null} current
 */
export function setTabStop(items, current) {
  for (const el of items) el.tabIndex = el === current ? 0 : -1;
}
