// @ts-check
// Safety codes: warns when a pinned key changed and lets the member compare
// the code of a private conversation.
import { $ } from '../../ui/dom.js';
import { warnPins, openVerify, setVerified, renderVerifyButton } from './verify.js';

/** @param {import('../../core/ctx.js').Ctx} ctx */
export function install(ctx) {
  ctx.events.on('pins:changed', warnPins);
  // The open room changed: the shield follows it.
  ctx.events.on('room:open', () => renderVerifyButton());
  $('verify-peer')?.addEventListener('click', () => { openVerify().catch((e) => console.error(e)); });
  $('verify-ok')?.addEventListener('click', () => { setVerified(true).catch((e) => console.error(e)); });
  $('verify-undo')?.addEventListener('click', () => { setVerified(false).catch((e) => console.error(e)); });
}
