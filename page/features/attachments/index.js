// @ts-check
// Encrypted attachments: the download cache and lazy display of what others
// send, and the upload of the member's own file.
import { whenVisible, downloadFile, forgetWaiting, dropAll } from './download.js';
import { clearUpload, wireUpload, useEvents } from './upload.js';

/** @param {import('../../core/ctx.js').Ctx} ctx */
export function install(ctx) {
  useEvents(ctx.events);
  wireUpload();
  ctx.events.on('attachment:show', ({ container, attachment, set }) => whenVisible(container, attachment, set));
  ctx.events.on('attachment:download', ({ attachment }) => downloadFile(attachment));
  // Rows drawn again leave their old containers behind.
  ctx.events.on('messages:rendered', () => forgetWaiting());
  ctx.events.on('room:leaving', () => clearUpload());
  ctx.events.on('upload:clear', (d) => clearUpload(!(d && d.abort === false)));
  // Nothing decrypted, and no upload, outlives the login.
  ctx.session.onEnd(() => {
    clearUpload();
    dropAll();
  });
}
