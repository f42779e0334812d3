// Short messages at the bottom of the window, four seconds each.
import { $ } from './dom.js';

export const TOAST_MS = 4000;

export function toast(text) {
  const el = document.createElement('div');
  el.className = 'toast';
  el.setAttribute('role', 'status');
  el.textContent = text;
  $('toasts').append(el);
  setTimeout(() => el.remove(), TOAST_MS);
  return el;
}
