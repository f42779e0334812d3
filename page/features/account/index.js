// @ts-check
// The member's account in the settings dialog: password change and logout.
import { bindAccount, closeAccount } from './account.js';

/** @param {import('../../core/ctx.js').Ctx} ctx */
export function install(ctx) {
  bindAccount();
  ctx.session.onEnd(closeAccount);
}
