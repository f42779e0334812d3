// @ts-check
// Room keys from the server: envelopes, the current key of a room, rotation
// requests and other members' requests for keys this device holds. A frame
// whose fields are not what they should be is dropped whole; a missing list
// counts as empty. The items of envelope and request lists are judged one by
// one (a bad one does not cost the others).
import { addKeys, shareKeys, onKeyCurrent, onKeyRotate } from '../../crypto/keys.js';
import { accept, isId, isList, isName, optional } from '../../core/shape.js';

/** @param {import('../../core/ctx.js').Ctx} ctx */
export function install(ctx) {
  ctx.link.on('keys', (f) => accept(f, optional(f.items, isList)) && addKeys(f.items));
  ctx.link.on('keys:current', (f) => accept(f, isId(f.channelId) && isName(f.keyId)) && onKeyCurrent(f.channelId, f.keyId));
  ctx.link.on('keys:rotate', (f) => accept(f, optional(f.channelIds, (l) => isList(l, isId))) && onKeyRotate(f.channelIds));
  ctx.link.on('keys:missing', (f) => accept(f, optional(f.items, isList)) && shareKeys(f.items));
}
