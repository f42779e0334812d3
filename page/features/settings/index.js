// @ts-check
// The settings dialog: opening it, the avatar colour and the theme.
import { $ } from '../../ui/dom.js';
import { bindSettings, renderColorPicker } from './settings.js';

/** @param {import('../../core/ctx.js').Ctx} ctx */
export function install(ctx) {
  bindSettings(ctx);
  ctx.events.on('user:changed', (d) => { if (d && d.own) renderColorPicker(); });
  // A new state (after a reconnection) may carry another colour.
  ctx.events.on('ready', () => { if ($('settings-dialog').open) renderColorPicker(); });
  ctx.session.onEnd(() => $('color-picker').replaceChildren());
}
