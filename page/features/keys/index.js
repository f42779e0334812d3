// @ts-check
// Room keys from the server: envelopes, the current key of a room, rotation
// requests and other members' requests for keys this device holds.
import { addKeys, shareKeys, onKeyCurrent, onKeyRotate } from '../../crypto/keys.js';

/** @param {import('../../core/ctx.js').Ctx} ctx */
export function install(ctx) {
  ctx.link.on('keys', (f) => addKeys(f.items));
  ctx.link.on('keys:current', (f) => onKeyCurrent(f.channelId, f.keyId));
  ctx.link.on('keys:rotate', (f) => onKeyRotate(f.channelIds));
  ctx.link.on('keys:missing', (f) => shareKeys(f.items));
}
