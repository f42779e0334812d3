// @ts-check
// Room keys from the server: envelopes, the current key of a room, rotation
// requests and other members' requests for keys this device holds. A frame
// whose fields are not what they should be is dropped whole.
import { addKeys, shareKeys, onKeyCurrent, onKeyRotate } from '../../crypto/keys.js';
import { accept, isId, isList, isName, isEnvelope, isKeyRequest } from '../../core/shape.js';

/** @param {import('../../core/ctx.js').Ctx} ctx */
export function install(ctx) {
  ctx.link.on('keys', (f) => accept(f, isList(f.items, isEnvelope)) && addKeys(f.items));
  ctx.link.on('keys:current', (f) => accept(f, isId(f.channelId) && isName(f.keyId)) && onKeyCurrent(f.channelId, f.keyId));
  ctx.link.on('keys:rotate', (f) => accept(f, isList(f.channelIds, isId)) && onKeyRotate(f.channelIds));
  ctx.link.on('keys:missing', (f) => accept(f, isList(f.items, isKeyRequest)) && shareKeys(f.items));
}
