// @ts-check
// Notifications of new messages from other members: the desktop
// notification, the attention request and the room that opens at the next
// focus, and the mode chosen in the settings dialog.
import { notify, renderNotifState, syncPush, takeNotifiedChannel, forgetNotifiedChannel, bindModeSelect } from './notify.js';

/** @param {import('../../core/ctx.js').Ctx} ctx */
export function install(ctx) {
  ctx.events.on('message:new', (d) => notify(d && d.message, !!(d && d.mention)));
  ctx.events.on('ready', () => syncPush());
  ctx.events.on('settings:open', () => renderNotifState());
  bindModeSelect();
  renderNotifState();
  window.addEventListener('focus', () => {
    const channelId = takeNotifiedChannel();
    if (channelId !== null) ctx.events.emit('room:open', { channelId });
  });
  // A room remembered during one login never opens in the next.
  ctx.session.onEnd(forgetNotifiedChannel);
}
