// @ts-check
// Links in the page open in the user's default browser, never in the
// program's window (the shell refuses to leave the page anyway).
import { T } from '../../core/api.js';
import { toast } from '../../ui/toast.js';

export const OPEN_FAILED = 'Impossible d’ouvrir ce lien.';

/**
 * The address a click hands to the browser, or null when the page leaves
 * the click alone: no link, an attachment's download link, or an address
 * that is not http(s) as written.
 * @param {EventTarget | null} target
 * @returns {string | null}
 */
export function linkAddress(target) {
  const node = /** @type {any} */ (target);
  const el = node && node.nodeType === 1 ? node : node && node.parentElement;
  const a = el && typeof el.closest === 'function' ? el.closest('a[href]') : null;
  if (!a || a.hasAttribute('download')) return null;
  const href = a.getAttribute('href') || '';
  return /^https?:\/\//i.test(href) ? href : null;
}

/** @param {MouseEvent} e */
function onClick(e) {
  // A middle click (an "auxclick") is a click on a link like the main
  // button's: the engine would otherwise ask for a new window, which the
  // program never opens. The right button opens no link.
  if (e.type === 'auxclick' && e.button !== 1) return;
  const href = linkAddress(e.target);
  if (href === null) return;
  e.preventDefault();
  Promise.resolve()
    .then(() => T.opener.openUrl(href))
    .catch(() => toast(OPEN_FAILED));
}

// Bound once, when the page loads; runs before the opener's own listener
// on the window, which skips what the page has taken. Modifier keys are not
// looked at: Ctrl+click opens the link as a plain click does.
export function bindLinks() {
  if (!T) return;
  document.addEventListener('click', onClick);
  document.addEventListener('auxclick', onClick);
}
