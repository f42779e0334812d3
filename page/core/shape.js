// @ts-check
// Shape checks for what the server sends. A frame handler checks the fields
// it uses before it acts: a frame that fails is dropped with one line on the
// console, and the session goes on as if it never came.

/**
 * A plain object (not null, not a list).
 * @param {any} v
 * @returns {boolean}
 */
export const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

/**
 * An id the server assigned: a positive whole number.
 * @param {any} v
 * @returns {boolean}
 */
export const isId = (v) => Number.isSafeInteger(v) && v > 0;

/**
 * @param {any} v
 * @returns {boolean}
 */
export const isText = (v) => typeof v === 'string';

/**
 * A text that is not empty.
 * @param {any} v
 * @returns {boolean}
 */
export const isName = (v) => typeof v === 'string' && v !== '';

/**
 * Absent (undefined or null) or passing `check`.
 * @param {any} v
 * @param {(v: any) => boolean} check
 * @returns {boolean}
 */
export const optional = (v, check) => v === undefined || v === null || check(v);

/**
 * A list whose every element passes `check` (any element when none given).
 * @param {any} v
 * @param {(v: any) => boolean} [check]
 * @returns {boolean}
 */
export const isList = (v, check) => Array.isArray(v) && (!check || v.every((x) => check(x)));

/**
 * An object whose every value passes `check` (its keys are texts anyway).
 * @param {any} v
 * @param {(v: any) => boolean} check
 * @returns {boolean}
 */
export const isMapOf = (v, check) => isObject(v) && Object.values(v).every((x) => check(x));

/**
 * A member as the server sends it: the fields the page relies on.
 * @param {any} u
 * @returns {boolean}
 */
export const isUser = (u) => isObject(u) && isId(u.id) && isText(u.username) && optional(u.publicKey, isText);

/**
 * A room or private conversation as the server sends it.
 * @param {any} c
 * @returns {boolean}
 */
export const isChannel = (c) => isObject(c) && isId(c.id) && isText(c.kind)
  && optional(c.members, (m) => isList(m, isId)) && optional(c.keyId, isText);

/**
 * A room key another member waits for: `{ channelId, keyId, userId }`.
 * @param {any} r
 * @returns {boolean}
 */
export const isKeyRequest = (r) => isObject(r) && isId(r.channelId) && isName(r.keyId) && isId(r.userId);

/**
 * Lets a frame through when `ok`; otherwise logs it as dropped (its type
 * only: a frame may carry what the console should not) and says no.
 * @param {any} frame
 * @param {boolean} ok
 * @returns {boolean}
 */
export function accept(frame, ok) {
  if (!ok) console.error('link: malformed frame dropped:', isObject(frame) ? String(frame.t) : typeof frame);
  return ok;
}
