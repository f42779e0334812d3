// @ts-check
// The settings dialog: how it opens, the member's avatar colour (kept by
// the server, seen by everyone) and the page's theme (this device only).
// The dialog's other blocks belong to their own features, which fill them
// when "settings:open" goes out.
import { S } from '../../core/state.js';
import { api } from '../../core/api.js';
import { dispatch } from '../../core/link.js';
import { $, h } from '../../ui/dom.js';
import { chipEl } from '../../ui/chip.js';
import { toast } from '../../ui/toast.js';
import { prefs } from '../../ui/prefs.js';
import { applyTheme, storedTheme, THEMES } from '../../ui/theme.js';

export const COLORS = 8;

// The eight choices, from the own record; nothing before it is known.
export function renderColorPicker() {
  const picker = $('color-picker');
  if (!picker || !S.me) return;
  const buttons = [];
  for (let n = 0; n < COLORS; n += 1) {
    buttons.push(h('button', {
      type: 'button',
      role: 'radio',
      'aria-checked': S.me.color === n ? 'true' : 'false',
      'aria-label': `Couleur ${n + 1}`,
      data: { pick: n },
    }, chipEl({ username: S.me.username, color: n })));
  }
  picker.replaceChildren(...buttons);
}

/**
 * Asks the server for a colour; the picker moves only with its answer, which
 * is taken like the server's own `user` frame.
 * @param {import('../../core/ctx.js').Ctx} ctx
 * @param {number} color
 */
export async function chooseColor(ctx, color) {
  const login = ctx.session.current();
  let answer;
  try {
    answer = await api('POST', '/api/color', { color });
  } catch (e) {
    if (login && login.alive()) toast(e.message);
    return;
  }
  if (!login || !login.alive()) return;
  const user = answer && answer.user;
  if (!user || typeof user !== 'object' || !Number.isInteger(user.id)) return;
  await dispatch({ t: 'user', user: { ...S.users.get(user.id), ...user } }, login.signal);
}

/** @param {import('../../core/ctx.js').Ctx} ctx */
export function openSettings(ctx) {
  const dialog = $('settings-dialog');
  if (dialog.open) return;
  renderColorPicker();
  $('theme-mode').value = storedTheme();
  // The other blocks fill themselves now (notifications, administration).
  ctx.events.emit('settings:open');
  dialog.showModal();
}

/** @param {import('../../core/ctx.js').Ctx} ctx */
export function bindSettings(ctx) {
  $('open-settings').addEventListener('click', () => openSettings(ctx));
  $('color-picker').addEventListener('click', (/** @type {MouseEvent} */ ev) => {
    const target = /** @type {Element} */ (ev.target);
    const choice = target instanceof Element ? /** @type {HTMLElement | null} */ (target.closest('[data-pick]')) : null;
    if (!choice) return;
    chooseColor(ctx, Number(choice.dataset.pick)).catch((e) => console.error('colour', e));
  });
  $('theme-mode').addEventListener('change', (/** @type {Event} */ ev) => {
    const mode = /** @type {HTMLSelectElement} */ (ev.target).value;
    if (!THEMES.includes(mode)) return;
    prefs.set('theme', mode);
    applyTheme(mode);
  });
}
