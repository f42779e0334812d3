// @ts-check
// Attachments on their way out: one file at a time, chosen, pasted or
// dropped, checked against the server's limit, encrypted on the device
// under a key of its own and uploaded as ciphertext with a progress bar.
// The composer reads the finished upload (`S.upload`) when it sends.
import { SERVER, authHeaders } from '../../core/api.js';
import { S } from '../../core/state.js';
import { $, h, nodeMakers } from '../../ui/dom.js';
import { icon } from '../../ui/icons.js';
import { fmtSize } from '../../ui/format.js';
import { toast } from '../../ui/toast.js';
import { fileNameEl } from '../../ui/markup-dom.js';
import { encryptFile } from '/crypto.js';
import { cache } from './download.js';
import { PREVIEW_RE, TEXTS, fits, tooLargeText, fileMeta, senderAttachment, readAnswer } from './meta.js';
import { clipboardPicture } from './clipboard.js';

/**
 * @typedef {object} UploadState
 * @property {File} file
 * @property {boolean} done
 * @property {XMLHttpRequest | null} xhr
 * @property {any} attachment
 * @property {any} meta
 * @property {string | null} preview
 * @property {boolean} kept
 */

/** @type {import('../../core/ctx.js').Events | null} */
let events = null;

/** @param {import('../../core/ctx.js').Events} bus */
export function useEvents(bus) {
  events = bus;
}

const changed = () => {
  if (events) events.emit('upload:changed');
};

/**
 * A picture's width and height, or null when the platform cannot decode it.
 * @param {Blob} file
 * @returns {Promise<{ width: number, height: number } | null>}
 */
export async function imageSize(file) {
  if (!String(file.type).startsWith('image/') || typeof createImageBitmap !== 'function') return null;
  try {
    const bitmap = await createImageBitmap(file);
    const dims = { width: bitmap.width, height: bitmap.height };
    bitmap.close();
    return dims.width > 0 && dims.height > 0 ? dims : null;
  } catch {
    return null;
  }
}

/** @param {number} p from 0 to 1 */
export function setUploadProgress(p) {
  const inner = $('upload-preview').querySelector('.progress > i');
  if (inner) inner.style.setProperty('--p', String(Math.round(p * 100)));
}

export function renderUpload() {
  const bar = $('upload-preview');
  /** @type {UploadState | null} */
  const up = S.upload;
  if (!up) {
    bar.hidden = true;
    bar.replaceChildren();
    return;
  }
  const picture = up.preview ? h('img', { src: up.preview, alt: '' }) : icon('file');
  const state = up.done
    ? h('span', null, fmtSize(up.file.size) + TEXTS.ready)
    : h('div', { class: 'progress', role: 'progressbar', 'aria-label': TEXTS.progress }, h('i', null));
  const remove = h('button', { type: 'button', class: 'icon-btn small', 'aria-label': TEXTS.remove, title: TEXTS.remove, onclick: () => clearUpload() }, icon('close'));
  bar.replaceChildren(picture, h('div', { class: 'info' }, fileNameEl('b', null, up.file.name, nodeMakers), state), remove);
  bar.hidden = false;
}

/**
 * Forgets the upload; with `abort` an unfinished request is aborted.
 * @param {boolean} [abort]
 */
export function clearUpload(abort = true) {
  /** @type {UploadState | null} */
  const up = S.upload;
  if (!up) return;
  // Forgotten first, so that the request's handlers see it is not current.
  S.upload = null;
  if (abort && !up.done && up.xhr) up.xhr.abort();
  if (up.preview && !up.kept) URL.revokeObjectURL(up.preview);
  renderUpload();
  changed();
}

/**
 * Checks, encrypts and uploads one file; replaces any earlier upload.
 * @param {File} file
 */
export async function startUpload(file) {
  // An edit never adds or changes an attachment.
  if (S.editing != null && events) await events.emit('compose:cancel', { restore: true });
  if (!fits(file.size, S.maxUpload)) {
    toast(tooLargeText(S.maxUpload));
    return;
  }
  clearUpload();
  /** @type {UploadState} */
  const up = { file, done: false, xhr: null, attachment: null, meta: null, preview: null, kept: false };
  S.upload = up;
  if (PREVIEW_RE.test(file.type)) up.preview = URL.createObjectURL(file);
  renderUpload();
  setUploadProgress(0);
  changed();

  const dims = await imageSize(file);
  if (S.upload !== up) return;
  let sealed;
  try {
    sealed = await encryptFile(new Uint8Array(await file.arrayBuffer()));
  } catch {
    if (S.upload === up) {
      toast(TEXTS.unreadable);
      clearUpload();
    }
    return;
  }
  if (S.upload !== up) return;
  up.meta = fileMeta(file, sealed, dims);
  send(up, sealed.data);
}

/**
 * @param {UploadState} up
 * @param {Uint8Array} data the ciphertext
 */
function send(up, data) {
  const xhr = new XMLHttpRequest();
  up.xhr = xhr;
  xhr.open('POST', SERVER + '/api/upload');
  xhr.withCredentials = false;
  for (const [name, value] of Object.entries(authHeaders())) xhr.setRequestHeader(name, value);
  xhr.setRequestHeader('content-type', 'application/octet-stream');
  xhr.setRequestHeader('x-encrypted', '1');
  xhr.upload.addEventListener('progress', (e) => {
    if (S.upload === up && e.lengthComputable && e.total > 0) setUploadProgress(e.loaded / e.total);
  });
  xhr.addEventListener('load', () => {
    if (S.upload !== up) return;
    const answer = readAnswer(xhr.status, xhr.responseText);
    if ('error' in answer) {
      toast(answer.error);
      clearUpload();
      return;
    }
    up.done = true;
    up.attachment = senderAttachment(answer.id, up.meta);
    up.kept = true;
    // The sender's own message shows the file from this local copy.
    cache.cacheFile(answer.id, Promise.resolve(up.preview || URL.createObjectURL(up.file)));
    renderUpload();
    changed();
    $('input').focus();
  });
  xhr.addEventListener('error', () => {
    if (S.upload !== up) return;
    toast(TEXTS.network);
    clearUpload();
  });
  // An aborted request reports nothing.
  xhr.send(/** @type {any} */ (data));
}

// Drags count only when they carry files; the files themselves stay hidden
// until the drop, but their type is known from the start.
/** @param {DragEvent} e */
export const hasFiles = (e) => !!e.dataTransfer && Array.from(e.dataTransfer.types || []).includes('Files');

// The attach button, the file input, pasting into the text field and
// dropping on the chat area; made once.
export function wireUpload() {
  const input = /** @type {HTMLInputElement} */ ($('file'));
  $('attach').addEventListener('click', () => input.click());
  input.addEventListener('change', () => {
    const file = input.files && input.files[0];
    input.value = '';
    if (file) startUpload(file);
  });
  $('input').addEventListener('paste', (/** @type {ClipboardEvent} */ e) => {
    const data = e.clipboardData;
    if (data && data.files && data.files.length) {
      e.preventDefault();
      startUpload(data.files[0]);
    } else if (!data || !data.types || !data.types.length) {
      clipboardPicture().then((file) => file && startUpload(file));
    }
  });
  const chat = $('chat');
  const zone = $('drop-zone');
  let dragDepth = 0;
  chat.addEventListener('dragenter', (/** @type {DragEvent} */ e) => {
    if (!hasFiles(e)) return;
    e.preventDefault();
    dragDepth += 1;
    zone.hidden = false;
  });
  chat.addEventListener('dragover', (/** @type {DragEvent} */ e) => {
    if (hasFiles(e)) e.preventDefault();
  });
  chat.addEventListener('dragleave', () => {
    dragDepth = Math.max(0, dragDepth - 1);
    if (dragDepth === 0) zone.hidden = true;
  });
  chat.addEventListener('drop', (/** @type {DragEvent} */ e) => {
    if (!hasFiles(e)) return;
    e.preventDefault();
    dragDepth = 0;
    zone.hidden = true;
    const file = e.dataTransfer.files[0];
    if (file) startUpload(file);
  });
}
