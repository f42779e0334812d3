// @ts-check
// Mention suggestions under the composer's caret: recomputed on each input
// event, chosen with the arrow keys, Enter or Tab, or the mouse.
import { S } from '../../core/state.js';
import { $, h, input as inputEl } from '../../ui/dom.js';
import { chipEl } from '../../ui/chip.js';
import { suggestMentions, insertMention, moveSelection } from '../../ui/mentions.js';
import { bidiName } from '../../ui/bidi.js';

const input = /** @type {HTMLTextAreaElement} */ (inputEl);

const box = $('mention-list');
const BLUR_CLOSE_MS = 150;

/**
 * The open list: `start` (the "@"), `end` (the caret at the last input),
 * the suggestions and the selected one.
 * @type {{ start: number, end: number, items: any[], index: number } | null}
 */
let mention = null;
let after = () => {};

/** @param {{ after: () => void }} hooks what follows an insertion (height, send button) */
export function setMentionHooks(hooks) {
  after = hooks.after;
}

export const mentionOpen = () => mention !== null;

// the everyone entry: a chip of colour 0 showing "@"
/** @param {any} u */
const chipOf = (u) => chipEl(u.everyone ? { username: '@', color: 0 } : u);

export function updateMentionList() {
  const found = suggestMentions(input.value, input.selectionStart ?? input.value.length, S.users.values(), S.me && S.me.id);
  if (!found) {
    closeMention();
    return;
  }
  mention = { ...found, index: 0 };
  renderMention();
}

export function renderMention() {
  if (!mention) return;
  const { items, index } = mention;
  box.replaceChildren(...items.map((u, i) => h('button', {
    type: 'button', class: 'mention-opt', role: 'option', 'aria-selected': i === index ? 'true' : 'false', data: { i },
  }, chipOf(u), h('span', null, bidiName(u.username)), u.everyone ? h('small', null, 'prévient tout le monde') : null)));
  box.hidden = false;
  const selected = box.children[index];
  if (selected && typeof selected.scrollIntoView === 'function') selected.scrollIntoView({ block: 'nearest' });
}

export function closeMention() {
  mention = null;
  box.hidden = true;
  box.replaceChildren();
}

// No input event follows: neither a typing mark nor a new list.
/** @param {number} i */
export function pickMention(i) {
  if (!mention || !mention.items[i]) return;
  const { text, caret } = insertMention(input.value, mention.start, mention.end, mention.items[i].username);
  input.value = text;
  input.setSelectionRange(caret, caret);
  closeMention();
  input.focus();
  after();
}

/**
 * The list's keys, first in line; true when the key was handled.
 * @param {KeyboardEvent} e
 */
export function onMentionKey(e) {
  if (!mention) return false;
  const count = mention.items.length;
  if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
    mention.index = moveSelection(mention.index, e.key === 'ArrowDown' ? 1 : -1, count);
    renderMention();
  } else if (e.key === 'Enter' || e.key === 'Tab') {
    if (e.key === 'Enter' && e.isComposing) return false;
    pickMention(mention.index);
  } else if (e.key === 'Escape') {
    closeMention();
  } else {
    return false;
  }
  e.preventDefault();
  return true;
}

/** @type {ReturnType<typeof setTimeout> | undefined} */
let blurTimer;
box.addEventListener('mousedown', (/** @type {Event} */ e) => e.preventDefault());
box.addEventListener('click', (/** @type {MouseEvent} */ e) => {
  const opt = /** @type {Element} */ (e.target).closest('.mention-opt');
  if (opt) pickMention(Number(opt.getAttribute('data-i')));
});
input.addEventListener('blur', () => {
  clearTimeout(blurTimer);
  blurTimer = setTimeout(() => { if (document.activeElement !== input) closeMention(); }, BLUR_CLOSE_MS);
});
