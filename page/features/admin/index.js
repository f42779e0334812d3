// @ts-check
// Administration: invitation links and the removal of members.
import { bindAdmin, closeAdmin, hideInvite, renderAdminMembers, setupAdmin } from './admin.js';

/** @param {import('../../core/ctx.js').Ctx} ctx */
export function install(ctx) {
  bindAdmin(ctx);
  ctx.events.on('ready', () => {
    setupAdmin();
    renderAdminMembers();
  });
  ctx.events.on('user:changed', renderAdminMembers);
  ctx.events.on('settings:open', () => {
    hideInvite();
    renderAdminMembers();
  });
  ctx.session.onEnd(closeAdmin);
}
