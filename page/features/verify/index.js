// @ts-check
// Safety codes: warns when a pinned key changed and lets the member compare
// the code of a private conversation.
import { $ } from '../../ui/dom.js';
import { warnPins, openVerify, setVerified, renderVerifyButton } from './verify.js';

/** @param {import('../../core/ctx.js').Ctx} ctx */
export function install(ctx) {
  ctx.events.on('pins:changed', async (detail) => {
    await warnPins(detail);
    renderVerifyButton();
  });
  // The shield is part of the header: drawn again whenever the header is
  // (another room opened, the peer removed or given another key).
  ctx.events.on('header:drawn', () => renderVerifyButton());
  $('verify-peer')?.addEventListener('click', () => { openVerify().catch((e) => console.error(e)); });
  $('verify-ok')?.addEventListener('click', () => { setVerified(true).catch((e) => console.error(e)); });
  $('verify-undo')?.addEventListener('click', () => { setVerified(false).catch((e) => console.error(e)); });
}
