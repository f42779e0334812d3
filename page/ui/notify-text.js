// @ts-check
// What a notification says and whether a message raises one, as pure
// functions of the stored mode, the message and its room. The desktop gets
// plain text: the members' names and texts in it are isolated (ui/bidi.js).
// A notification service lays each text out in the direction of its first
// strong letter, isolates or not: so every text begins with the direction
// its reader expects, left to right for the program's own sentences (a
// title, which begins with a name), and for a member's text the direction
// the page gives it; where its first strong letter says otherwise, or
// nothing, the text begins with the mark of that direction.
import { isolate, bidiName, fileNameText, addressText, addressRuns, balanceBidi, mayReorder, firstStrong } from './bidi.js';
import { parseText, mentionedPart } from './markup.js';
import { markupDirection } from './markup-dom.js';
import { MENTION_RE } from '../core/mention-names.js';

const LRM = '\u200E';
const RLM = '\u200F';
const LRI = '\u2066';
const RLI = '\u2067';
const FSI = '\u2068';
const PDI = '\u2069';

/** @typedef {'mentions' | 'all' | 'off'} NotifMode */

export const NOTIF_MODES = /** @type {const} */ (['mentions', 'all', 'off']);
export const BODY_MAX = 180;
export const LOCKED_BODY = 'Nouveau message';

/**
 * The mode a stored preference stands for: "mentions" when nothing is
 * stored (or it could not be read); any stored value other than the three
 * known ones acts as "all".
 * @param {string | null | undefined} stored
 * @returns {NotifMode}
 */
export function notifMode(stored) {
  if (stored === null || stored === undefined) return 'mentions';
  return stored === 'mentions' || stored === 'off' ? stored : 'all';
}

/**
 * Whether a new message from someone else raises a notification.
 * @param {string | null | undefined} stored the stored mode
 * @param {boolean} mention the room is private or the text mentions the user
 * @returns {boolean}
 */
export function shouldNotify(stored, mention) {
  const mode = notifMode(stored);
  if (mode === 'off') return false;
  if (mode === 'mentions') return !!mention;
  return true;
}

/**
 * The title: the author's name in a private conversation, else the name,
 * " dans #" and the room's name (empty when the room is unknown); each name
 * isolated, the whole read left to right.
 * @param {string} authorName as `userOf` gives it ("Ancien membre" for a departed author)
 * @param {{ kind?: string, name?: string } | null | undefined} room
 * @returns {string}
 */
export function notifTitle(authorName, room) {
  const author = isolate(authorName);
  if (room && room.kind === 'dm') return leading('ltr', author);
  return leading('ltr', author + ' dans #' + isolate(room && typeof room.name === 'string' ? room.name : ''));
}

/**
 * The text as a notification service lays it out in `dir`: as it is when
 * its first strong letter gives `dir`, else after the mark of `dir`.
 * @param {'ltr' | 'rtl'} dir
 * @param {string} text
 */
function leading(dir, text) {
  if (firstStrong(text) === dir) return text;
  return (dir === 'rtl' ? RLM : LRM) + text;
}

/**
 * A mention of a member (or of everyone) in a plain text isolated as the
 * page isolates it (the same rules as the message list's, markup.js),
 * wherever it could be reordered: when it has right-to-left letters, or
 * anywhere in a right-to-left text.
 * @param {string} text
 * @param {(lowerName: string) => boolean} isMember
 * @param {'ltr' | 'rtl'} dir the text's direction
 * @returns {string}
 */
function isolateMentions(text, isMember, dir) {
  return text.replace(MENTION_RE, (all, typed) => {
    const shown = mentionedPart(typed, isMember);
    if (shown === null) return all;
    const mention = '@' + shown;
    return (dir === 'rtl' ? FSI + bidiName(mention) + PDI : isolate(mention)) + typed.slice(shown.length);
  });
}

/**
 * An address as the page draws a link: part after part, left to right; in
 * a right-to-left text, always in a left-to-right isolate of its own.
 * @param {string} address
 * @param {'ltr' | 'rtl'} dir the text's direction
 */
function addressIn(address, dir) {
  const text = addressText(address);
  return dir === 'rtl' && !text.startsWith(LRI) ? LRI + text + PDI : text;
}

/**
 * A member's text laid out in `dir`: in an isolate of that direction (where
 * it could reorder anything), begun as `leading` says.
 * @param {'ltr' | 'rtl'} dir
 * @param {string} text balanced, on one line
 */
function directed(dir, text) {
  if (dir === 'rtl') return leading(dir, RLI + text + PDI);
  return leading(dir, mayReorder(text) ? LRI + text + PDI : text);
}

/**
 * The body: "Nouveau message" for a locked message; otherwise the text
 * with code blocks and spoilers replaced, blanks collapsed, trimmed and cut
 * to 180 UTF-16 code units, its addresses laid out part after part (as
 * the page draws a link) and its mentions isolated, in the direction the
 * page gives the whole text; for an empty text, what the attachment is (a
 * file's name with its direction controls as marks).
 * @param {{
 *   locked?: boolean,
 *   content?: string | null,
 *   attachment?: { mime?: string | null, name?: string | null } | null,
 * }} m
 * @param {(lowerName: string) => boolean} [isMember] the members lookup of the message list
 * @returns {string}
 */
export function notifBody(m, isMember = () => false) {
  if (m.locked) return LOCKED_BODY;
  const content = typeof m.content === 'string' ? m.content : '';
  const text = content
    .replace(/```[\s\S]*?```/g, '(code)')
    .replace(/\|\|[^|\n]+?\|\|/g, '(spoiler)')
    .replace(/\s+/gu, ' ')
    .trim();
  if (text) {
    const dir = markupDirection(parseText(content, isMember)) || 'ltr';
    const shown = addressRuns(cutUtf16(text, BODY_MAX))
      .map((r) => (typeof r === 'string' ? isolateMentions(r, isMember, dir) : addressIn(r.address, dir))).join('');
    return directed(dir, balanceBidi(shown));
  }
  const a = m.attachment;
  if (!a) return '';
  const mime = typeof a.mime === 'string' ? a.mime : '';
  if (mime.startsWith('image/')) return 'Photo';
  if (mime.startsWith('video/')) return 'Vidéo';
  return 'Fichier : ' + fileNameText(typeof a.name === 'string' ? a.name : '');
}

/**
 * The first `max` UTF-16 code units, one fewer when the cut would split a
 * surrogate pair (half a character is not valid text for the native side).
 * @param {string} text
 * @param {number} max
 * @returns {string}
 */
export function cutUtf16(text, max) {
  if (text.length <= max) return text;
  const code = text.charCodeAt(max - 1);
  const splitsPair = code >= 0xd800 && code <= 0xdbff;
  return text.slice(0, splitsPair ? max - 1 : max);
}
