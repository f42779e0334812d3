// @ts-check
// Notifications of new messages from other members: the desktop
// notification (one per room), the attention request, the room that opens
// at the next focus or at a click on its notification, and the mode chosen
// in the settings dialog.
import { T } from '../../core/api.js';
import {
  notify, renderNotifState, syncPush, takeNotifiedChannel, clickedChannel, forgetNotifiedChannel, bindModeSelect,
} from './notify.js';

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
  // A click on a notification opens its room (notifications are per room).
  if (T && T.notification && typeof T.notification.onAction === 'function') {
    Promise.resolve(T.notification.onAction((/** @type {any} */ d) => {
      const channelId = clickedChannel(d && d.id);
      if (channelId !== null) ctx.events.emit('room:open', { channelId });
    })).catch(() => {});
  }
  // A room remembered during one login never opens in the next.
  ctx.session.onEnd(forgetNotifiedChannel);
}
