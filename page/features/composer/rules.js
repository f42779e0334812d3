// @ts-check
// The composer's decisions, without the page: what a submit does, what a
// new message and an edit carry, when a typing mark goes out, which message
// ArrowUp edits. Lengths are UTF-16 code units, like the field's maxlength.

export const MAX_TEXT = 4000;
export const EXCERPT_MAX = 160;
export const TYPING_GAP_MS = 3000;
export const TEXT_TOO_LONG = 'Message trop long (4 000 caractères au maximum).';
export const TEXT_UPLOADING = 'Attends la fin de l’envoi du fichier.';

/**
 * What a submit during an edit does, checks in order: the message is gone
 * ("gone"), emptied without attachment ("delete"), unchanged ("same"), too
 * long ("long"), the link is down ("offline"), else "send".
 * @param {string} text the trimmed text
 * @param {any} m the edited message as loaded, or undefined
 * @param {boolean} connected
 */
export function planEdit(text, m, connected) {
  if (!m) return 'gone';
  if (text === '' && !m.attachment) return 'delete';
  if (text === (m.content || '')) return 'same';
  if (text.length > MAX_TEXT) return 'long';
  if (!connected) return 'offline';
  return 'send';
}

/**
 * What a submit of a new message does, checks in order: an upload not
 * finished ("uploading"), nothing to send ("empty"), too long ("long"), the
 * link is down ("offline"), else "send".
 * @param {string} text the trimmed text
 * @param {any} upload `S.upload`
 * @param {boolean} connected
 */
export function planNew(text, upload, connected) {
  if (upload && !upload.done) return 'uploading';
  if (text === '' && !upload) return 'empty';
  if (text.length > MAX_TEXT) return 'long';
  if (!connected) return 'offline';
  return 'send';
}

/**
 * The file description an edit carries again, rebuilt from the opened
 * attachment; null for a file without a key (an old unencrypted one).
 * @param {any} a AttachmentInfo or null
 */
export function fileMetaOf(a) {
  if (!a || !a.key) return null;
  const dim = (/** @type {any} */ v) => (v === undefined || v === null ? null : v);
  return { k: a.key, iv: a.iv, n: a.name, m: a.mime, s: a.size, w: dim(a.width), h: dim(a.height) };
}

/**
 * The payload of an edit of `m` to `text`: t, r, e, then f when the
 * attachment has a file key.
 * @param {any} m
 * @param {string} text
 */
export function editPayload(m, text) {
  /** @type {any} */
  const payload = { t: text, r: m.reply ? m.reply.id : null, e: m.id };
  const f = fileMetaOf(m.attachment);
  if (f) payload.f = f;
  return payload;
}

/**
 * The reference a pending reply shows of the message it answers.
 * @param {any} m
 */
export function replyRef(m) {
  return {
    id: m.id,
    userId: m.userId,
    excerpt: (m.content || '').slice(0, EXCERPT_MAX),
    hasAttachment: !!m.attachment,
  };
}

/**
 * The client's copy of a message being sent.
 * @param {{ nonce: string, text: string, channelId: number, userId: number, reply: any, upload: any, now: number }} o
 */
export function pendingMessage({ nonce, text, channelId, userId, reply, upload, now }) {
  const done = upload && upload.done ? upload : null;
  return {
    id: 'p' + nonce,
    pending: true,
    nonce,
    channelId,
    userId,
    content: text,
    createdAt: now,
    reply: reply ? replyRef(reply) : null,
    attachment: done ? done.attachment || null : null,
    file: done ? done.meta || null : null,
    reactions: [],
  };
}

/**
 * Whether an input event sends a typing mark now.
 * @param {string} value the field's value
 * @param {boolean} editing
 * @param {number} last time of the last typing frame (0 after a send)
 * @param {number} now
 */
export function typingDue(value, editing, last, now) {
  return value.trim() !== '' && !editing && (last === 0 || now - last > TYPING_GAP_MS);
}

/**
 * The message ArrowUp edits: the last of the list written by `meId` that
 * has text (pending, locked and refused ones have none to edit).
 * @param {any[]} list
 * @param {number | null | undefined} meId
 */
export function lastEditable(list, meId) {
  for (let i = list.length - 1; i >= 0; i -= 1) {
    const m = list[i];
    if (m.userId === meId && !m.pending && !m.locked && !m.invalid && m.content) return m;
  }
  return undefined;
}

/**
 * What Enter does in the field: "send", or null (a newline, or the input
 * method's own use of the key).
 * @param {{ key: string, shiftKey: boolean, isComposing: boolean, keyCode?: number }} e
 * @param {boolean} coarse the pointer is coarse (touch screen)
 */
export function enterSends(e, coarse) {
  // keyCode 229: a key taken by the input method, on engines that report
  // the end of a composition before its last key.
  return e.key === 'Enter' && !e.shiftKey && !e.isComposing && e.keyCode !== 229 && !coarse;
}
