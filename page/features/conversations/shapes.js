// @ts-check
// The shapes the conversation files accept from the server: a record that
// fails is not taken in (and a frame carrying it is dropped), so that one
// bad record cannot stop the drawing of the others.

import { isId, isList, isObject, isText, optional } from '../../core/shape.js';

/**
 * A message record fit to be shown: numeric ids and time.
 * @param {any} m
 */
export function validMessage(m) {
  return isObject(m) && isId(m.id) && isId(m.channelId) && isId(m.userId) && Number.isFinite(m.createdAt);
}

/**
 * A reactions list as the client keeps it, or null when it is not one.
 * @param {any} list
 * @returns {{ emoji: string, users: number[] }[] | null}
 */
export function validReactions(list) {
  if (!Array.isArray(list)) return null;
  const out = [];
  for (const r of list) {
    if (!isObject(r) || typeof r.emoji !== 'string' || !r.emoji || !Array.isArray(r.users)) return null;
    out.push({ emoji: r.emoji, users: r.users.filter(isId) });
  }
  return out;
}

/**
 * The fields a `channel` frame carries, whole record or part of one: each
 * field present has the type the room lists and the header rely on.
 * @param {any} c
 */
export function validChannelFields(c) {
  /** @type {(v: any, check: (v: any) => boolean) => boolean} */
  const absentOr = (v, check) => v === undefined || check(v);
  return isObject(c) && isId(c.id)
    && absentOr(c.kind, isText) && absentOr(c.name, isText) && absentOr(c.topic, isText)
    && absentOr(c.members, (m) => isList(m, isId))
    && optional(c.lastMessageId, (n) => n === 0 || isId(n))
    && optional(c.keyId, isText);
}
