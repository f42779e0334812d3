// @ts-check
// Attachments on their way in: a picture, video or audio is fetched when its
// container comes within 800 px of the visible message area, decrypted on
// the device and shown from a local address kept in the file cache; a file
// card's click saves the plaintext under the file's name.
import { SERVER, authHeaders } from '../../core/api.js';
import { $ } from '../../ui/dom.js';
import { toast } from '../../ui/toast.js';
import { saveName } from '../../ui/format.js';
import { decryptFile } from '/crypto.js';
import { createFileCache } from './cache.js';

export const GONE = 'Ce fichier n’est plus disponible.';
// How far beyond the visible message area a container counts as visible.
export const LAZY_MARGIN = '800px 0px';

/**
 * The server's address of a stored attachment.
 * @param {string} id
 */
export const uploadUrl = (id) => `${SERVER}/uploads/${encodeURIComponent(id)}`;

export const cache = createFileCache();

/**
 * The promise of the local address of a decrypted attachment, from the
 * cache or from a new download.
 * @param {any} attachment
 * @returns {Promise<string>}
 */
export function fileUrl(attachment) {
  const id = String(attachment.id);
  const held = cache.get(id);
  if (held) return held;
  return cache.cacheFile(id, (async () => {
    const res = await fetch(uploadUrl(id), { headers: authHeaders(), credentials: 'omit' });
    if (!res.ok) throw new Error(String(res.status));
    const plain = await decryptFile(new Uint8Array(await res.arrayBuffer()), attachment.key, attachment.iv);
    return URL.createObjectURL(new Blob([/** @type {BlobPart} */ (plain)], { type: attachment.mime || 'application/octet-stream' }));
  })());
}

// The containers waiting to come near the view, each with its load.
/** @type {Map<Element, () => void>} */
const waiting = new Map();
/** @type {IntersectionObserver | null} */
let lazy = null;

function observer() {
  if (lazy) return lazy;
  lazy = new IntersectionObserver((entries) => {
    for (const e of entries) {
      if (!e.isIntersecting) continue;
      lazy.unobserve(e.target);
      const load = waiting.get(e.target);
      waiting.delete(e.target);
      if (load) load();
    }
  }, { root: $('scroller'), rootMargin: LAZY_MARGIN });
  return lazy;
}

/**
 * Calls `set(address)` with an address the element can load: at once for an
 * attachment without a file key or an already cached one, otherwise once
 * the container nears the view. On failure the container gets `broken`.
 * @param {Element} container
 * @param {any} attachment
 * @param {(url: string) => void} set
 */
export function whenVisible(container, attachment, set) {
  // A file stored before encryption: the element loads it itself.
  if (!attachment.key) {
    set(uploadUrl(String(attachment.id)));
    return;
  }
  const load = () => {
    fileUrl(attachment).then(set, () => container.classList.add('broken'));
  };
  if (cache.has(String(attachment.id))) {
    load();
    return;
  }
  waiting.set(container, load);
  observer().observe(container);
}

// Stops watching containers that left the page (their rows were redrawn);
// with `all`, every container.
export function forgetWaiting(all = false) {
  for (const el of [...waiting.keys()]) {
    if (!all && el.isConnected) continue;
    waiting.delete(el);
    if (lazy) lazy.unobserve(el);
  }
}

/**
 * Saves an attachment under its file name.
 * @param {any} attachment
 */
export async function downloadFile(attachment) {
  let url;
  try {
    url = await fileUrl(attachment);
  } catch {
    toast(GONE);
    return;
  }
  const link = document.createElement('a');
  link.href = url;
  link.download = saveName(attachment.name);
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
}

// The end of a login: nothing decrypted stays in the page.
export function dropAll() {
  forgetWaiting(true);
  cache.clear();
}
