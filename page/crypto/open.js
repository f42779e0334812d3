// @ts-check
// Opening incoming messages: decryption and the checks of what the server
// says about a message. The encrypted payload names the message it answers
// and the message it replaces, and is bound to its room and author, so the
// server can neither move a body elsewhere, nor change what it quotes, nor
// pass an old body off as an edit. A body seen twice in a room is a replay.
import { b64, decryptMessage, unb64 } from '/crypto.js';
import { K } from './vault.js';
import { keyName } from './names.js';
import { S } from '../core/state.js';

// A string cut to its first `max` UTF-16 code units; anything else is empty.
/**
 * @param {any} v
 * @param {number} [max]
 */
export function str(v, max = 300) {
  return typeof v === 'string' ? v.slice(0, max) : '';
}

// An image dimension: an integer from 1 to 20000, otherwise null.
/** @param {any} v */
export function dim(v) {
  return Number.isInteger(v) && v >= 1 && v <= 20000 ? v : null;
}

// The payload of a body, or null when it cannot be read here (no key, wrong
// room or author, damaged, or not a JSON object).
/**
 * @param {number} channelId
 * @param {number} userId
 * @param {any} enc
 * @returns {Promise<any>}
 */
export async function decryptOrNull(channelId, userId, enc) {
  try {
    if (!enc || typeof enc !== 'object' || typeof enc.k !== 'string') return null;
    const key = K.keys.get(keyName(channelId, enc.k));
    if (!key) return null;
    const payload = await decryptMessage(key, enc, { channelId, userId });
    return payload !== null && typeof payload === 'object' ? payload : null;
  } catch {
    return null;
  }
}

// The opened description of an attachment: the file description from the
// payload, the id (and a fallback size) from the server's reference.
/**
 * @param {any} f
 * @param {any} ref
 */
export function attachmentInfo(f, ref) {
  // 0 is a size (an empty file); the server's figure stands in only for a
  // missing or unreadable one (its figure counts the encryption's tag).
  const given = f.s === undefined || f.s === null || f.s === '' ? NaN : Number(f.s);
  return {
    id: ref.id,
    size: Number.isFinite(given) && given >= 0 ? given : ref.size,
    name: str(f.n, 120) || 'fichier',
    mime: str(f.m, 100) || 'application/octet-stream',
    width: dim(f.w),
    height: dim(f.h),
    key: str(f.k, 64),
    iv: str(f.iv, 32),
  };
}

// Whether a payload agrees with what the server says about the message.
/**
 * @param {any} m
 * @param {any} payload
 */
export function bindingHolds(m, payload) {
  const r = Object.hasOwn(payload, 'r') ? payload.r : null;
  const replyId = m.reply ? m.reply.id : null;
  if (r !== replyId) return false;
  if (!Object.hasOwn(payload, 'e')) return m.editedAt === undefined || m.editedAt === null;
  return payload.e !== null && payload.e === m.id;
}

// The quote of a reply taken from the quoted message itself, when this
// member holds a readable copy of it: the server's copy of the quoted body
// is bound only by its id, so the server could put another body of the same
// author under it. A copy still locked here says nothing yet.
/**
 * @param {any} reply
 * @param {any} held
 */
function quoteFrom(reply, held) {
  if (!held || held.locked) return false;
  reply.excerpt = str(held.content, 160);
  reply.userId = held.userId;
  reply.hasAttachment = !!held.attachment;
  return true;
}

// Replies of a room's loaded messages take their quotes from the quoted
// messages the list holds (a page or a live message may bring either one
// later than the other).
/** @param {any[]} list */
export function quoteHeld(list) {
  const byId = new Map(list.map((m) => [m.id, m]));
  for (const m of list) {
    if (m.reply && typeof m.reply === 'object') quoteFrom(m.reply, byId.get(m.reply.id));
  }
}

// Opens a message in place and yields it.
/** @param {any} m */
export async function openMessage(m) {
  if (m.reply && typeof m.reply === 'object') {
    const box = S.box.get(m.channelId);
    const held = box && box.list.find((x) => x.id === m.reply.id);
    if (!quoteFrom(m.reply, held) && m.reply.enc) {
      const q = await decryptOrNull(m.channelId, m.reply.userId, m.reply.enc);
      m.reply.excerpt = q ? str(q.t, 160) : '';
    }
  }
  if (!m.enc) {
    m.plain = true;
    return m;
  }
  const payload = await decryptOrNull(m.channelId, m.userId, m.enc);
  m.locked = !payload;
  m.invalid = false;
  m.content = payload ? str(payload.t, 4000) : '';
  if (payload && !bindingHolds(m, payload)) {
    m.invalid = true;
    m.content = '';
    m.reply = null;
  }
  if (m.attachment) {
    if (payload && !m.invalid && payload.f && typeof payload.f === 'object') {
      m.attachment = attachmentInfo(payload.f, m.attachment);
    } else if (!m.locked) {
      m.attachment = null;
    }
  }
  return m;
}

// A vector in one spelling: the decoder takes both base64 alphabets, with or
// without padding, so a copy whose vector was re-spelt is the same body. A
// vector that does not decode keeps its text (its body does not open anyway).
/** @param {any} iv */
function vectorKey(iv) {
  const text = String(iv);
  try {
    return 'b:' + b64(unb64(text));
  } catch {
    return 't:' + text;
  }
}

// The spelling of each body's vector, worked out once: a room's whole list
// is looked through again whenever a page or a message joins it.
/** @type {WeakMap<object, { iv: unknown, key: string }>} */
const vectorKeys = new WeakMap();
/** @param {any} enc */
function bodyKey(enc) {
  if (typeof enc !== 'object') return vectorKey(enc.iv);
  const known = vectorKeys.get(enc);
  if (known && known.iv === enc.iv) return known.key;
  const key = vectorKey(enc.iv);
  vectorKeys.set(enc, { iv: enc.iv, key });
  return key;
}

// Refuses every later copy of a body already seen in the list (oldest first).
/** @param {any[]} list */
export function markReplays(list) {
  const seen = new Map();
  for (const m of list) {
    if (!m.enc) continue;
    const iv = bodyKey(m.enc);
    const first = seen.get(iv);
    if (first !== undefined && first !== m.id) {
      m.invalid = true;
      m.content = '';
      m.attachment = null;
    } else if (first === undefined) {
      seen.set(iv, m.id);
    }
  }
}
