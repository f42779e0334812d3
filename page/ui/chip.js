// @ts-check
// The avatar chip of one person: the initial on the person's colour, with
// the presence dot when asked. Every person row of the page uses it.
import { h } from './dom.js';
import { initial } from './format.js';

/**
 * @param {{ username?: string, color?: number, online?: boolean, removed?: boolean } | null | undefined} user
 * @param {{ presence?: boolean }} [options]
 * @returns {HTMLElement}
 */
export function chipEl(user, { presence = false } = {}) {
  const u = user || {};
  return h('span', {
    class: 'chip',
    'aria-hidden': 'true',
    data: { color: Number.isInteger(u.color) ? u.color : 6, presence: presence ? (u.online ? 'on' : 'off') : null },
  }, h('span', null, initial(u.username)));
}
