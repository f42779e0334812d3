// @ts-check
// Acting on a message of the open room: reactions (tool bar palette or the
// touch sheet's quick row), reply and edit (handed to the composer),
// deletion after a question, copying the text. One delegated listener on
// the list also serves spoilers, pictures and reply references. Nothing
// changes here after a reaction or a deletion: the server's frames do.
import { S, findMsg } from '../../core/state.js';
import { OFFLINE } from '../../core/texts.js';
import { $, h, list, coarse } from '../../ui/dom.js';
import { icon } from '../../ui/icons.js';
import { toast } from '../../ui/toast.js';
import { confirmBox, openLightbox } from '../../ui/dialogs.js';
import { gridStep, setTabStop, isTabKey } from '../../ui/focus.js';
import {
  QUICK, EMOJIS, offersFor, placePop, pressDrifted,
  LONG_PRESS_MS, SUPPRESS_CLICK_MS, SHEET_GUARD_MS,
} from './offers.js';

/** @typedef {import('../../core/ctx.js').Ctx} Ctx */

export const TEXT_DELETE = 'Supprimer ce message ? Il disparaîtra pour tout le monde.';
export const TEXT_COPIED = 'Texte copié.';
export const TEXT_NO_COPY = 'La copie n’est pas possible sur cet appareil.';

/** @type {Ctx} */
let ctx;
const sheet = $('sheet');
const pop = $('emoji-pop');

const offline = () => toast(OFFLINE);

/**
 * @param {number} id
 * @param {string} emoji
 */
export function reactTo(id, emoji) {
  if (!ctx.link.send({ t: 'react', id, emoji })) offline();
}

/** @param {any} m */
export async function confirmDelete(m) {
  if (!m) return;
  const yes = await confirmBox(TEXT_DELETE, 'Supprimer');
  if (!yes) return;
  if (!ctx.link.send({ t: 'delete', id: m.id })) offline();
  if (S.editing === m.id) ctx.events.emit('compose:cancel', { restore: true });
}

/** @param {string} text */
export async function copyText(text) {
  const clip = typeof navigator !== 'undefined' ? navigator.clipboard : undefined;
  if (!clip || typeof clip.writeText !== 'function') {
    toast(TEXT_NO_COPY);
    return;
  }
  try {
    await clip.writeText(text);
    toast(TEXT_COPIED);
  } catch {
    toast(TEXT_NO_COPY);
  }
}

/**
 * @param {string} action
 * @param {number} id
 * @param {Element} anchor
 * @param {Element | null} [returnTo] where the focus goes when the palette
 *   closes (the anchor by default)
 */
export function doAction(action, id, anchor, returnTo = anchor) {
  const m = findMsg(id);
  if (!m) return;
  if (action === 'react-pick') openEmojiPop(anchor, id, returnTo);
  else if (action === 'reply') ctx.events.emit('compose:reply', { id });
  else if (action === 'edit') ctx.events.emit('compose:edit', { id });
  else if (action === 'delete') confirmDelete(m);
}

// --- the palette ---------------------------------------------------------

// The palette is one tab stop: the arrow keys move in its grid, Tab leaves
// it (and closes it). When it closes with a pick, Tab or Escape, the focus
// goes back where the member was before opening it: the button "Réagir"
// from the keyboard, or whatever held the focus before a click on it (so
// that no tool bar stays shown by a focus the member never put there).
const POP_COLUMNS = 8;

/** @type {(() => void) | null} */
let popClosed = null;
/** @type {Element | null} */
let popReturn = null;

const popOpen = () => pop.matches(':popover-open');

/** Closes the palette and puts the focus back. */
function closePop() {
  if (popOpen()) pop.hidePopover();
  giveFocusBack();
}

function giveFocusBack() {
  const to = popReturn;
  if (to && to !== document.body && to.isConnected) {
    /** @type {HTMLElement} */ (to).focus({ preventScroll: true });
  } else if (document.activeElement instanceof HTMLElement && document.activeElement !== document.body) {
    document.activeElement.blur();
  }
}

/** @param {KeyboardEvent} e */
function onPopKey(e) {
  const buttons = /** @type {HTMLElement[]} */ ([...pop.querySelectorAll('button')]);
  const at = buttons.indexOf(/** @type {HTMLElement} */ (document.activeElement));
  if (isTabKey(e)) {
    // leaves from where the member was: the next Tab goes on from there
    closePop();
    return;
  }
  if (e.key === 'Escape') {
    e.preventDefault();
    closePop();
    return;
  }
  const to = at < 0 ? null : gridStep(at, buttons.length, POP_COLUMNS, e);
  if (to === null) return;
  e.preventDefault();
  setTabStop(buttons, buttons[to]);
  buttons[to].focus();
}

/** @param {FocusEvent} e */
function onPopFocusOut(e) {
  const to = /** @type {Node | null} */ (e.relatedTarget);
  if (to && !pop.contains(to) && popOpen()) pop.hidePopover();
}

/**
 * @param {Element} anchor
 * @param {number} id
 * @param {Element | null} [returnTo] where the focus goes when it closes
 */
export function openEmojiPop(anchor, id, returnTo = anchor) {
  if (typeof pop.showPopover !== 'function') {
    openSheet(id);
    return;
  }
  if (popClosed) popClosed();
  popReturn = returnTo;
  pop.replaceChildren(...EMOJIS.map((emoji, i) => h('button', {
    type: 'button',
    'aria-label': emoji,
    tabindex: i === 0 ? '0' : '-1',
    onclick: () => {
      if (popOpen()) pop.hidePopover();
      reactTo(id, emoji);
      giveFocusBack();
    },
  }, emoji)));
  if (!pop.matches(':popover-open')) pop.showPopover();
  // placed from its measured size, now that it is shown
  const r = anchor.getBoundingClientRect();
  const { left, top } = placePop(r, pop.offsetWidth, pop.offsetHeight, window.innerWidth);
  pop.style.left = left + 'px';
  pop.style.top = top + 'px';
  const row = anchor.closest('.msg');
  if (row) row.classList.add('tools-open');
  /** @param {any} e */
  const onToggle = (e) => {
    if (e.newState !== 'closed') return;
    // closed by the engine (Escape, a click elsewhere): a focus it put
    // back on the button goes where the member was
    if (document.activeElement === anchor && popReturn !== anchor) giveFocusBack();
    if (popClosed) popClosed();
  };
  popClosed = () => {
    if (row) row.classList.remove('tools-open');
    pop.removeEventListener('toggle', onToggle);
    popClosed = null;
  };
  pop.addEventListener('toggle', onToggle);
  const first = pop.querySelector('button');
  if (first) first.focus();
}

// --- the action sheet ----------------------------------------------------

/**
 * @param {string} name
 * @param {string} label
 * @param {() => void} act
 * @param {string} [cls]
 */
const sheetAction = (name, label, act, cls) => h('button', {
  type: 'button',
  class: cls,
  onclick: () => {
    sheet.close();
    act();
  },
}, icon(name), h('span', null, label));

/** @param {number} id */
export function openSheet(id) {
  for (const row of list.querySelectorAll('.msg.pressed')) row.classList.remove('pressed');
  const m = findMsg(id);
  if (!m) return;
  const can = offersFor(m, S.me);
  $('sheet-reactions').replaceChildren(...QUICK.map((emoji) => h('button', {
    type: 'button',
    'aria-label': 'Réagir ' + emoji,
    onclick: () => {
      sheet.close();
      reactTo(id, emoji);
    },
  }, emoji)));
  $('sheet-actions').replaceChildren(...[
    sheetAction('reply', 'Répondre', () => ctx.events.emit('compose:reply', { id })),
    can.copy && sheetAction('copy', 'Copier le texte', () => copyText(m.content)),
    can.edit && sheetAction('edit', 'Modifier', () => ctx.events.emit('compose:edit', { id })),
    can.delete && sheetAction('trash', 'Supprimer', () => confirmDelete(m), 'danger'),
  ].filter((b) => !!b));
  if (!sheet.open) sheet.showModal();
}

// --- long press on touch screens ----------------------------------------

/** @type {{ x: number, y: number, li: Element, timer: ReturnType<typeof setTimeout> } | null} */
let press = null;
let suppressClick = false;
let sheetGuard = false;
/** @type {ReturnType<typeof setTimeout> | undefined} */
let suppressTimer;

export function cancelPress() {
  if (!press) return;
  clearTimeout(press.timer);
  press.li.classList.remove('pressed');
  press = null;
}

/** @param {PointerEvent} e */
function onPointerDown(e) {
  if (e.pointerType !== 'touch') return;
  const target = /** @type {Element} */ (e.target);
  const li = target.closest('.msg');
  if (!li || li.classList.contains('pending') || target.closest('a, button, video, audio, .spoiler')) return;
  cancelPress();
  const id = Number(li.getAttribute('data-id'));
  li.classList.add('pressed');
  press = {
    x: e.clientX,
    y: e.clientY,
    li,
    timer: setTimeout(() => {
      press = null;
      suppressClick = true;
      sheetGuard = true;
      clearTimeout(suppressTimer);
      suppressTimer = setTimeout(() => { suppressClick = false; }, SUPPRESS_CLICK_MS);
      if (typeof navigator.vibrate === 'function') navigator.vibrate(8);
      openSheet(id);
    }, LONG_PRESS_MS),
  };
}

/** @param {PointerEvent} e */
function onPointerMove(e) {
  if (press && pressDrifted(press, e.clientX, e.clientY)) cancelPress();
}

// --- the list's clicks and keys ------------------------------------------

// What held the focus before the last press on the list: a click moves the
// focus to the button it lands on before the click is seen.
/** @type {Element | null} */
let focusBeforePress = null;

/** @param {Element} spoiler */
function reveal(spoiler) {
  spoiler.classList.add('shown');
  // its name said it was hidden; now its text shows, and is its name
  spoiler.removeAttribute('aria-label');
}

/** @param {Element} img */
const zoom = (img) => openLightbox(img.getAttribute('data-zoom'), img.getAttribute('alt'));

/** @param {MouseEvent} e */
function onListClick(e) {
  if (suppressClick) {
    suppressClick = false;
    e.preventDefault();
    return;
  }
  const target = /** @type {Element} */ (e.target);
  const spoiler = target.closest('.spoiler');
  if (spoiler) {
    reveal(spoiler);
    return;
  }
  const img = target.closest('img[data-zoom]');
  if (img) {
    zoom(img);
    return;
  }
  const jump = target.closest('[data-jump]');
  if (jump) {
    ctx.events.emit('jump:to', { id: Number(jump.getAttribute('data-jump')) });
    return;
  }
  const row = target.closest('.msg');
  if (!row || row.classList.contains('pending')) return;
  const id = Number(row.getAttribute('data-id'));
  const react = target.closest('[data-react]');
  if (react) {
    reactTo(id, react.getAttribute('data-react') || '');
    return;
  }
  const action = target.closest('[data-action]');
  // a click from the keyboard (no pointer) leaves the focus where it is
  if (action) doAction(action.getAttribute('data-action') || '', id, action, e.detail === 0 ? action : focusBeforePress);
}

// Enter or Space on a spoiler shows it; on a picture, opens it.
/** @param {KeyboardEvent} e */
function onListKey(e) {
  if (e.key !== 'Enter' && e.key !== ' ') return;
  const target = /** @type {Element} */ (e.target);
  if (!target.classList) return;
  if (target.classList.contains('spoiler')) {
    e.preventDefault();
    reveal(target);
  } else if (target.matches('img[data-zoom]')) {
    e.preventDefault();
    zoom(target);
  }
}

/** @param {Ctx} c */
export function setup(c) {
  ctx = c;
  list.addEventListener('click', onListClick);
  list.addEventListener('keydown', onListKey);
  list.addEventListener('pointerdown', () => { focusBeforePress = document.activeElement; }, true);
  list.addEventListener('pointerdown', onPointerDown);
  list.addEventListener('pointermove', onPointerMove);
  list.addEventListener('pointerup', cancelPress);
  list.addEventListener('pointercancel', cancelPress);
  list.addEventListener('contextmenu', (/** @type {Event} */ e) => {
    if (coarse.matches && /** @type {Element} */ (e.target).closest('.msg')) e.preventDefault();
  });
  // The click that lifting the finger makes must not act on the sheet that
  // just opened under it. A finger held that long may end in a cancel
  // rather than a release: that ends the guard too, or the first real tap
  // on the sheet would be swallowed.
  const endGuard = () => {
    if (sheetGuard) setTimeout(() => { sheetGuard = false; }, SHEET_GUARD_MS);
  };
  document.addEventListener('pointerup', endGuard, true);
  document.addEventListener('pointercancel', endGuard, true);
  pop.addEventListener('keydown', onPopKey);
  pop.addEventListener('focusout', onPopFocusOut);
  sheet.addEventListener('click', (/** @type {Event} */ e) => {
    if (!sheetGuard) return;
    e.preventDefault();
    e.stopImmediatePropagation();
  }, true);
  c.events.on('message:delete-request', (/** @type {any} */ d) => {
    if (d) confirmDelete(findMsg(d.id));
  });
  c.session.onEnd(() => {
    cancelPress();
    if (sheet.open) sheet.close();
    if (typeof pop.hidePopover === 'function' && popOpen()) pop.hidePopover();
  });
}
