// @ts-check
// What the member sees of the send queue's failures: the server's `error`
// frames, their texts, and the text of a message that could not be sent,
// given back to an empty composer of its room.
import { onError } from '../../crypto/sendqueue.js';
import { toast } from '../../ui/toast.js';
import { accept, isText, optional } from '../../core/shape.js';

/** @param {any} detail */
function giveBack(detail) {
  const p = detail && detail.pending;
  const input = typeof document !== 'undefined' ? /** @type {any} */ (document.getElementById('input')) : null;
  if (!p || !input || input.value !== '') return;
  input.value = p.content;
}

/** @param {import('../../core/ctx.js').Ctx} ctx */
export function install(ctx) {
  ctx.link.on('error', (f) => {
    if (accept(f, optional(f.code, isText) && optional(f.nonce, isText) && optional(f.message, isText))) onError(f);
  });
  ctx.events.on('notice', (d) => { if (d && d.text) toast(d.text); });
  ctx.events.on('send:failed', giveBack);
}
