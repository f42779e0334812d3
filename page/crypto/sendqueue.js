// @ts-check
// The send queue: outgoing messages are encrypted and sent one job at a
// time, in the order they were queued, so that a room key is always
// announced before the first message that uses it. Also the handling of the
// server's `error` frames and the silent re-keying after a refused key.
// What the member must see goes out as events: "notice" (a text to show),
// "room:redraw" and "send:failed" (the text of a message that was not sent,
// for the composer to offer again).
import { encryptMessage } from '/crypto.js';
import { K } from './vault.js';
import { S } from '../core/state.js';
import { send } from '../core/link.js';
import { emit } from '../core/events.js';
import { OFFLINE } from '../core/texts.js';
import { channelKey } from './keys.js';
import { mentionCandidates, EVERYONE_NAME } from '../core/mention-names.js';

export const MAX_RETRIES = 3;
export const TEXT_OFFLINE = OFFLINE;
export const TEXT_GAVE_UP = 'Envoi impossible pour l’instant. Réessaie.';

let sendChain = Promise.resolve();

// Appends a job; it starts when the previous one has finished, however that
// one ended. Yields the job's own completion (never fails).
/** @param {() => any} job */
export function queueSend(job) {
  const run = sendChain.then(() => job()).catch((e) => console.error('envoi', e));
  sendChain = run;
  return run;
}

// Encrypts a payload for room `c` under its sending key, as the user.
/**
 * @param {any} c
 * @param {any} payload
 */
export async function encryptFor(c, payload) {
  const { keyId, key } = await channelKey(c);
  return encryptMessage(key, keyId, payload, { channelId: c.id, userId: K.userId });
}

// Who a text mentions in clear: nobody in a private conversation.
/**
 * @param {any} text
 * @param {any} c
 */
export function mentionsOf(text, c) {
  /** @type {{ users: number[], everyone: boolean }} */
  const out = { users: [], everyone: false };
  if (!c || c.kind === 'dm' || typeof text !== 'string') return out;
  for (const [n, t] of mentionCandidates(text)) {
    if (n === EVERYONE_NAME || t === EVERYONE_NAME) out.everyone = true;
    for (const u of S.users.values()) {
      if (u.removed || typeof u.username !== 'string') continue;
      const name = u.username.toLowerCase();
      if ((name === n || name === t) && !out.users.includes(u.id)) out.users.push(u.id);
    }
  }
  return out;
}

// The job that encrypts and sends a pending message.
/** @param {any} p */
export async function sendPending(p) {
  const c = S.channels.get(p.channelId);
  if (!c || !S.pending.has(p.nonce)) return;
  try {
    /** @type {any} */
    const payload = { t: p.content, r: p.reply ? p.reply.id : null };
    if (p.file) payload.f = p.file;
    const enc = await encryptFor(c, payload);
    const sent = send({
      t: 'send',
      channelId: c.id,
      enc,
      mentions: mentionsOf(p.content, c),
      replyTo: p.reply ? p.reply.id : null,
      attachmentId: p.attachment ? p.attachment.id : null,
      nonce: p.nonce,
    });
    if (!sent) throw new Error('link down');
  } catch {
    onError({ nonce: p.nonce, message: TEXT_OFFLINE });
  }
}

// Re-keys the room of a message whose key the server refused, and sends it
// again behind what is already queued; gives up after the third refusal.
/** @param {string} nonce */
export function retrySend(nonce) {
  const p = S.pending.get(nonce);
  if (!p) return;
  const c = S.channels.get(p.channelId);
  if (c) c.rotate = true;
  p.retries = (p.retries || 0) + 1;
  if (p.retries > MAX_RETRIES) {
    onError({ nonce, message: TEXT_GAVE_UP });
    return;
  }
  queueSend(() => sendPending(p));
}

// An `error` frame from the server, or a failure of the queue itself.
/** @param {any} m */
export function onError(m) {
  if (m.code === 'stale-key') {
    retrySend(m.nonce);
    return;
  }
  const p = m.nonce !== undefined && m.nonce !== null ? S.pending.get(m.nonce) : undefined;
  if (p) {
    S.pending.delete(m.nonce);
    if (p.channelId === S.current) {
      emit('room:redraw', { channelId: p.channelId });
      // The composer puts the text back when its field is empty.
      emit('send:failed', { pending: p });
    }
  }
  emit('notice', { text: m.message });
}
