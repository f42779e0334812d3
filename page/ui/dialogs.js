// @ts-check
// The shared rules of the page's dialogs: closing on the backdrop, the one
// confirmation dialog and the picture viewer.
import { $ } from './dom.js';

const confirmDialog = $('confirm-dialog');
const lightbox = $('lightbox');
const lightboxImg = $('lightbox-img');

// A click on the dialog element itself outside its box is a click on the
// backdrop; the picture viewer covers the window, so any click on its
// empty area closes it. The press must have started there too: a text
// selection dragged from a field out past the edge ends in a click on the
// dialog, and must not close it with what was typed.
const pressedOnSelf = new WeakMap();

function onDialogPointerDown(e) {
  pressedOnSelf.set(e.currentTarget, e.target === e.currentTarget);
}

function onDialogClick(e) {
  const dlg = e.currentTarget;
  const pressed = pressedOnSelf.get(dlg);
  pressedOnSelf.delete(dlg);
  if (e.target !== dlg || pressed === false) return;
  const r = dlg.getBoundingClientRect();
  const inside = e.clientX >= r.left && e.clientX <= r.right && e.clientY >= r.top && e.clientY <= r.bottom;
  if (!inside || dlg === lightbox) dlg.close('cancel');
}
for (const dlg of document.querySelectorAll('dialog')) {
  dlg.addEventListener('pointerdown', onDialogPointerDown);
  dlg.addEventListener('click', onDialogClick);
}

// Moves on when a login ends: questions queued before that are answered no
// without being shown.
let generation = 0;

/**
 * @param {string} text
 * @param {string} okLabel
 * @param {number} asked the generation the question was asked in
 * @returns {Promise<boolean>}
 */
function ask(text, okLabel, asked) {
  if (asked !== generation) return Promise.resolve(false);
  return new Promise((resolve) => {
    $('confirm-text').textContent = text;
    $('confirm-ok').textContent = okLabel;
    confirmDialog.returnValue = '';
    confirmDialog.addEventListener('close', () => resolve(confirmDialog.returnValue === 'ok'), { once: true });
    try {
      confirmDialog.showModal();
    } catch {
      resolve(false);
    }
  });
}

// Questions wait their turn: the dialog shows one at a time, so an answer
// only ever settles the question the user saw.
/** @type {Promise<unknown>} */
let queue = Promise.resolve();

/**
 * @param {string} text
 * @param {string} okLabel
 * @returns {Promise<boolean>}
 */
export function confirmBox(text, okLabel) {
  const asked = generation;
  const answer = queue.then(() => ask(text, okLabel, asked));
  queue = answer.catch(() => false);
  return answer.catch(() => false);
}

export function openLightbox(src, alt) {
  lightboxImg.src = src;
  lightboxImg.alt = alt || '';
  if (!lightbox.open) lightbox.showModal();
}

lightboxImg.addEventListener('click', () => lightbox.close('cancel'));

// The end of a login: every open dialog closes as if cancelled, the question
// on screen and every queued one are answered no, and the picture viewer
// lets go of its picture (a decrypted file of that login).
export function closeDialogs() {
  generation += 1;
  for (const dlg of document.querySelectorAll('dialog')) {
    if (dlg.open) dlg.close('cancel');
  }
  lightboxImg.removeAttribute('src');
  lightboxImg.alt = '';
}
