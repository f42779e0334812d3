// The send queue: outgoing messages are encrypted and sent one job at a
// time, in the order they were queued, so that a room key is always
// announced before the first message that uses it. Also the handling of the
// server's `error` frames and the silent re-keying after a refused key.
import { encryptMessage } from '/crypto.js';
import { K } from './vault.js';
import { S, toast } from './state.js';
import { wsSend } from './link.js';
import { rerenderKeepingScroll, autosize, updateSendState } from './pending.js';
import { channelKey } from './keys.js';

export const MENTION_RE = /(?<![\p{L}\p{N}_.-])@([\p{L}\p{N}_.-]+)/gu;
export const MAX_RETRIES = 3;
export const TEXT_OFFLINE = 'Pas de connexion. Réessaie dans un instant.';
export const TEXT_GAVE_UP = 'Envoi impossible pour l’instant. Réessaie.';

let sendChain = Promise.resolve();

// Appends a job; it starts when the previous one has finished, however that
// one ended. Yields the job's own completion (never fails).
export function queueSend(job) {
  const run = sendChain.then(() => job()).catch((e) => console.error('envoi', e));
  sendChain = run;
  return run;
}

// Encrypts a payload for room `c` under its sending key, as the user.
export async function encryptFor(c, payload) {
  const { keyId, key } = await channelKey(c);
  return encryptMessage(key, keyId, payload, { channelId: c.id, userId: K.userId });
}

// Who a text mentions in clear: nobody in a private conversation.
export function mentionsOf(text, c) {
  const out = { users: [], everyone: false };
  if (!c || c.kind === 'dm' || typeof text !== 'string') return out;
  for (const match of text.matchAll(MENTION_RE)) {
    const n = match[1].toLowerCase();
    const t = n.replace(/[.-]+$/u, '');
    if (n === 'tous' || t === 'tous') out.everyone = true;
    for (const u of S.users.values()) {
      if (u.removed || typeof u.username !== 'string') continue;
      const name = u.username.toLowerCase();
      if ((name === n || name === t) && !out.users.includes(u.id)) out.users.push(u.id);
    }
  }
  return out;
}

// The job that encrypts and sends a pending message.
export async function sendPending(p) {
  const c = S.channels.get(p.channelId);
  if (!c || !S.pending.has(p.nonce)) return;
  try {
    const payload = { t: p.content, r: p.reply ? p.reply.id : null };
    if (p.file) payload.f = p.file;
    const enc = await encryptFor(c, payload);
    const sent = wsSend({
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
export function onError(m) {
  if (m.code === 'stale-key') {
    retrySend(m.nonce);
    return;
  }
  const p = m.nonce !== undefined && m.nonce !== null ? S.pending.get(m.nonce) : undefined;
  if (p) {
    S.pending.delete(m.nonce);
    if (p.channelId === S.current) {
      rerenderKeepingScroll();
      const input = typeof document !== 'undefined' ? document.getElementById('input') : null;
      if (input && input.value === '') {
        input.value = p.content;
        autosize();
        updateSendState();
      }
    }
  }
  toast(m.message);
}
