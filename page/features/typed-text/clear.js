// @ts-check
// The sweep of what was typed: every field of the document but the sign-in
// panel's, as the document is when it runs, and the composer's drafts.
import { S, drafts } from '../../core/state.js';

// Controls that show a stored setting rather than typed text: they keep
// their state (the settings dialog draws them from the preferences).
const SETTING = new Set(['checkbox', 'radio', 'range', 'color']);
const UNTOUCHED = new Set(['button', 'submit', 'reset', 'image']);

/**
 * Empties every input, text area and form list outside the sign-in panel.
 * A list or a check box inside a form goes back to its default; one outside
 * a form is a setting and stays.
 * @param {ParentNode} root
 */
export function clearTyped(root = document) {
  for (const el of /** @type {NodeListOf<any>} */ (root.querySelectorAll('input, textarea, select'))) {
    if (el.closest('#auth')) continue;
    if (el instanceof HTMLTextAreaElement) {
      el.value = '';
    } else if (el instanceof HTMLSelectElement) {
      if (!el.form) continue;
      for (const o of el.options) o.selected = o.defaultSelected;
    } else if (el instanceof HTMLInputElement) {
      const type = el.type;
      if (SETTING.has(type)) {
        if (el.form) el.checked = el.defaultChecked;
      } else if (!UNTOUCHED.has(type)) {
        el.value = '';
      }
    }
  }
  drafts.clear();
  S.draftBeforeEdit = '';
}

