// @ts-check
// What the member sees of the send queue's failures: the server's `error`
// frames and their texts. The text of a message that could not be sent goes
// back to the composer, which listens to "send:failed".
import { onError } from '../../crypto/sendqueue.js';
import { toast } from '../../ui/toast.js';
import { accept, isText, optional } from '../../core/shape.js';

/** @param {import('../../core/ctx.js').Ctx} ctx */
export function install(ctx) {
  ctx.link.on('error', (f) => {
    if (accept(f, optional(f.code, isText) && optional(f.nonce, isText) && optional(f.message, isText))) onError(f);
  });
  ctx.events.on('notice', (d) => { if (d && d.text) toast(d.text, { lasting: !!d.lasting }); });
}
