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
import { setTabStop } from '../../ui/focus.js';

export const COLORS = 8;

// The eight choices, from the own record; nothing before it is known. The
// buttons are made once and brought up to date afterwards, so that the one
// holding the focus keeps it. The group is one tab stop: the chosen colour,
// or the choice the arrow keys moved to.
export function renderColorPicker() {
  const picker = $('color-picker');
  if (!picker || !S.me) return;
  if (picker.children.length !== COLORS) {
    const made = [];
    for (let n = 0; n < COLORS; n += 1) {
      made.push(h('button', { type: 'button', role: 'radio', 'aria-label': `Couleur ${n + 1}`, data: { pick: n } }));
    }
    picker.replaceChildren(...made);
  }
  const buttons = /** @type {HTMLElement[]} */ ([...picker.children]);
  buttons.forEach((button, n) => {
    button.setAttribute('aria-checked', S.me.color === n ? 'true' : 'false');
    button.replaceChildren(chipEl({ username: S.me.username, color: n }));
  });
  const focused = buttons.find((b) => b === document.activeElement);
  setTabStop(buttons, focused || buttons[S.me.color] || buttons[0]);
}

// The arrow keys move among the choices (round the ends); Space or Enter
// chooses, as a click does: each choice is a request to the server.
/** @param {KeyboardEvent} e */
function onPickerKey(e) {
  const buttons = /** @type {HTMLElement[]} */ ([...$('color-picker').children]);
  const at = buttons.indexOf(/** @type {HTMLElement} */ (document.activeElement));
  if (at < 0) return;
  const n = buttons.length;
  const to = { ArrowRight: at + 1, ArrowDown: at + 1, ArrowLeft: at - 1, ArrowUp: at - 1, Home: 0, End: n - 1 }[e.key];
  if (to === undefined) return;
  e.preventDefault();
  const next = buttons[(to + n) % n];
  setTabStop(buttons, next);
  next.focus();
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
  // Each opening starts at the top, with the colour in view.
  const body = dialog.querySelector('.dialog-body');
  if (body) body.scrollTop = 0;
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
  $('color-picker').addEventListener('keydown', onPickerKey);
  $('theme-mode').addEventListener('change', (/** @type {Event} */ ev) => {
    const mode = /** @type {HTMLSelectElement} */ (ev.target).value;
    if (!THEMES.includes(mode)) return;
    prefs.set('theme', mode);
    applyTheme(mode);
  });
}
