// @ts-check
// Select all (Ctrl+A, ⌘A). In a text field it selects the field's text, as
// always. Elsewhere the page is an application, not a document: the
// buttons, lists and labels of the interface are never selected; when the
// focus or the selection lies in the message list, its messages are
// selected (to copy a conversation), and otherwise nothing is.
import { list, scroller } from './dom.js';

const NOT_TEXT = new Set(['button', 'checkbox', 'color', 'file', 'hidden', 'image', 'radio', 'range', 'reset', 'submit']);

/** @param {EventTarget | null} t */
function takesText(t) {
  if (t instanceof HTMLTextAreaElement) return true;
  if (t instanceof HTMLInputElement) return !NOT_TEXT.has(t.type);
  return t instanceof HTMLElement && t.isContentEditable;
}

/** @param {Node | null} n */
const inList = (n) => !!n && scroller.contains(n);

/** @param {KeyboardEvent} e */
function onKey(e) {
  if (e.key.toLowerCase() !== 'a' || !(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey) return;
  if (takesText(e.target)) return;
  e.preventDefault();
  const sel = document.getSelection();
  if (!sel) return;
  const active = document.activeElement;
  const inDialog = e.target instanceof Element && !!e.target.closest('dialog');
  if (!inDialog && (inList(sel.anchorNode) || (active !== document.body && inList(active)))) {
    sel.selectAllChildren(list);
  } else {
    sel.removeAllRanges();
  }
}

document.addEventListener('keydown', onKey);
