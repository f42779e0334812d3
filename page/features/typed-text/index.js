// @ts-check
// Nothing typed during a login outlives it: when any login ends, every field
// of the application and of its dialogs is emptied, the composer's drafts
// included, so that the next member to sign in on this device finds none of
// it. Fields added later by any feature are covered too.
import { clearTyped } from './clear.js';

/** @param {import('../../core/ctx.js').Ctx} ctx */
export function install(ctx) {
  // After every teardown of the ended login, so that nothing they do (a
  // draft given back to the composer) comes back.
  ctx.events.on('login:end', () => clearTyped());
}
