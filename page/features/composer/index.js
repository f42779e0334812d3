// @ts-check
// The composer at the foot of the chat area.
import { setup } from './composer.js';

/** @param {import('../../core/ctx.js').Ctx} ctx */
export function install(ctx) {
  setup(ctx);
}
