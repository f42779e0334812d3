// @ts-check
// Short messages at the bottom of the window, four seconds each.
import { $ } from './dom.js';

export const TOAST_MS = 4000;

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

export function toast(text) {
  const area = $('toasts');
  const el = document.createElement('div');
  el.className = 'toast';
  el.setAttribute('role', 'status');
  el.textContent = text;
  area.append(el);
  raise(area);
  setTimeout(() => {
    el.remove();
    settle(area);
  }, TOAST_MS);
  return el;
}
