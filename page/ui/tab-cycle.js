// @ts-check
// Tab goes round the page: from its last control to its first, and in an
// open dialog from the dialog's last control to its first (Shift+Tab the
// other way). Left to itself the engine would take the focus out of the
// page past the last control, to a stop of its own where nothing shows
// the focus (the document, the browser's or the host window's), before
// bringing it back. With a drawer open the rest of the page is inert, so
// Tab goes round the drawer; the reaction palette closes on Tab.
import { cycleTab, isTabKey } from './focus.js';

/** @param {KeyboardEvent} e */
function onKey(e) {
  if (e.defaultPrevented || !isTabKey(e) || e.altKey || e.ctrlKey || e.metaKey) return;
  const active = document.activeElement;
  if (!active || active === document.body || active.closest('[popover]')) return;
  const dialog = active.closest('dialog');
  cycleTab(e, dialog && dialog.open ? dialog : document.body);
}

document.addEventListener('keydown', onKey);
