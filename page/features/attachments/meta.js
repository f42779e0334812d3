// @ts-check
// What an upload is checked against and what it yields, without the page:
// the size check, the FileMeta that travels inside the message, the
// sender's own AttachmentInfo, and the reading of the server's answer.
import { fmtSize } from '../../ui/format.js';

// The ciphertext carries a 16-byte tag after the file.
export const TAG_BYTES = 16;
export const PREVIEW_RE = /^image\/(png|jpeg|gif|webp|avif)$/;

export const TEXTS = {
  unreadable: 'Impossible de lire ce fichier.',
  refused: 'L’envoi du fichier a échoué.',
  network: 'L’envoi du fichier a échoué. Vérifie ta connexion.',
  ready: ', prêt à envoyer',
  progress: 'Envoi du fichier',
  remove: 'Retirer le fichier',
};

/** @param {number} limit */
export const tooLargeText = (limit) => `Ce fichier est trop lourd (${fmtSize(limit)} au maximum).`;

/**
 * True when a file of `size` bytes fits the server's limit once encrypted.
 * @param {number} size
 * @param {number} limit
 */
export const fits = (size, limit) => size + TAG_BYTES <= limit;

/**
 * The FileMeta of an encrypted file; `w` and `h` only when dimensions were
 * read.
 * @param {{ name?: string, type?: string, size: number }} file
 * @param {{ k: string, iv: string }} sealed
 * @param {{ width: number, height: number } | null} dims
 */
export function fileMeta(file, sealed, dims) {
  /** @type {{ k: string, iv: string, n: string, m: string, s: number, w?: number, h?: number }} */
  const meta = {
    k: sealed.k,
    iv: sealed.iv,
    n: file.name || 'fichier',
    m: file.type || 'application/octet-stream',
    s: file.size,
  };
  if (dims) {
    meta.w = dims.width;
    meta.h = dims.height;
  }
  return meta;
}

/**
 * The sender's own AttachmentInfo once the server accepted the upload.
 * @param {string} id
 * @param {ReturnType<typeof fileMeta>} meta
 */
export const senderAttachment = (id, meta) => ({
  id,
  name: meta.n,
  mime: meta.m,
  size: meta.s,
  width: meta.w ?? null,
  height: meta.h ?? null,
  key: meta.k,
  iv: meta.iv,
});

/**
 * Reads the server's answer to an upload: the attachment id when accepted
 * (status 200 and an `attachment` with an id), else the text to show.
 * @param {number} status
 * @param {string} text the body
 * @returns {{ id: string } | { error: string }}
 */
export function readAnswer(status, text) {
  /** @type {any} */
  let body = {};
  try {
    const parsed = JSON.parse(text);
    if (parsed && typeof parsed === 'object') body = parsed;
  } catch {
    // an unreadable body counts as an empty one
  }
  const a = body.attachment;
  const id = a && typeof a === 'object' ? a.id : undefined;
  if (status === 200 && (typeof id === 'string' || typeof id === 'number') && String(id) !== '') return { id: String(id) };
  return { error: typeof body.error === 'string' && body.error ? body.error : TEXTS.refused };
}
