// @ts-check
// Message actions on the open room's list.
import { setup } from './actions.js';

/** @param {import('../../core/ctx.js').Ctx} ctx */
export function install(ctx) {
  setup(ctx);
}
