// @ts-check
// The avatar chip of one person: the initial on the person's colour, with
// the presence dot when asked. Every person row of the page uses it (the
// message list draws one per group, so it is built without helpers).
import { initial } from './format.js';

/**
 * @param {{ username?: string, color?: number, online?: boolean, removed?: boolean } | null | undefined} user
 * @param {{ presence?: boolean }} [options]
 * @returns {HTMLElement}
 */
export function chipEl(user, { presence = false } = {}) {
  const u = user || {};
  const chip = document.createElement('span');
  chip.className = 'chip';
  chip.setAttribute('aria-hidden', 'true');
  chip.dataset.color = String(Number.isInteger(u.color) ? u.color : 6);
  if (presence) chip.dataset.presence = u.online ? 'on' : 'off';
  const letter = document.createElement('span');
  letter.textContent = initial(u.username);
  chip.append(letter);
  return chip;
}
