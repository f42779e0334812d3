// @ts-check
// The room dialog: creation, editing and deletion of rooms.
import { bindRoomDialog, closeRoomDialog, onEditRequest } from './rooms-dialog.js';

/** @param {import('../../core/ctx.js').Ctx} ctx */
export function install(ctx) {
  bindRoomDialog(ctx);
  ctx.events.on('room:edit-request', onEditRequest);
  ctx.session.onEnd(closeRoomDialog);
}
