// @ts-check
// Light markup of message texts, as plain data: code blocks, inline code,
// bold, italic, strike-through, spoilers, links and mentions of members.
// Nothing here touches the document; markup-dom.js turns the tree into
// elements and text nodes. Also whether a text mentions the user and
// whether it is shown as big emoji.

import { MENTION_RE, TRAILING_DOTS_RE, EVERYONE_NAME, mentionCandidates } from '../core/mention-names.js';

/**
 * @typedef {{ type: 'text', text: string }} TextNode
 * @typedef {{ type: 'codeblock', text: string }} CodeBlockNode
 * @typedef {{ type: 'code', text: string }} CodeNode
 * @typedef {{ type: 'bold' | 'italic' | 'strike' | 'spoiler', children: MarkupNode[] }} StyleNode
 * @typedef {{ type: 'link', href: string, text: string }} LinkNode
 *   `href` is the parsed, normalised http(s) address; `text` the address as typed.
 * @typedef {{ type: 'mention', text: string, name: string, everyone: boolean }} MentionNode
 *   `text` is the at sign and the name as typed (trailing dots and hyphens
 *   that were not part of the name are left to a following text node);
 *   `name` the lower-cased name that matched; `everyone` for "tous".
 * @typedef {TextNode | CodeBlockNode | CodeNode | StyleNode | LinkNode | MentionNode} MarkupNode
 * @typedef {(lowerName: string) => boolean} IsMember
 *   true when a member who has not been removed has this lower-cased username
 */

// One pass, left to right; at one position the alternatives are tried in
// this order: inline code, bold, italic, strike-through, spoiler, link,
// mention. The groups say which one matched.
export const INLINE_RE = new RegExp(
  [
    '`([^`\\n]+)`',
    '\\*\\*([^*\\n]+)\\*\\*',
    '\\*([^*\\s][^*\\n]*)\\*',
    '~~([^~\\n]+)~~',
    '\\|\\|([^|\\n]+)\\|\\|',
    '(https?:\\/\\/[^\\s<>"\'`]+)',
    MENTION_RE.source,
  ].join('|'),
  'gu',
);

const CODE_BLOCK_RE = /```(?:[A-Za-z0-9_+-]*\r?\n)?([\s\S]*?)```/g;
const STYLE_BY_GROUP = /** @type {const} */ ({ 2: 'bold', 3: 'italic', 4: 'strike', 5: 'spoiler' });
const TRAILING_PUNCT_RE = /[.,;:!?)\]]+$/;

/**
 * A members lookup from user records (for example `S.users.values()`):
 * the lower-cased usernames of those who have not been removed.
 * @param {Iterable<{ username?: unknown, removed?: unknown }>} users
 * @returns {IsMember}
 */
export function memberLookup(users) {
  const names = new Set();
  for (const u of users) {
    if (u && !u.removed && typeof u.username === 'string') names.add(u.username.toLowerCase());
  }
  return (name) => names.has(name);
}

/**
 * @param {MarkupNode[]} out
 * @param {string} text
 */
function pushText(out, text) {
  if (!text) return;
  const last = out[out.length - 1];
  if (last && last.type === 'text') last.text += text;
  else out.push({ type: 'text', text });
}

/**
 * A whole message text: code blocks first, inline markup between them.
 * An opening fence without a closing one opens no block.
 * @param {string} text
 * @param {IsMember} [isMember] members lookup; without it only "tous" is a mention
 * @returns {MarkupNode[]}
 */
export function parseText(text, isMember = () => false) {
  const src = String(text ?? '');
  /** @type {MarkupNode[]} */
  const out = [];
  let at = 0;
  for (const m of src.matchAll(CODE_BLOCK_RE)) {
    const start = /** @type {number} */ (m.index);
    inline(src.slice(at, start), isMember, out);
    out.push({ type: 'codeblock', text: m[1].replace(/\r?\n$/, '') });
    at = start + m[0].length;
  }
  inline(src.slice(at), isMember, out);
  return out;
}

/**
 * Inline markup only (no code blocks).
 * @param {string} text
 * @param {IsMember} [isMember]
 * @returns {MarkupNode[]}
 */
export function parseInline(text, isMember = () => false) {
  /** @type {MarkupNode[]} */
  const out = [];
  inline(String(text ?? ''), isMember, out);
  return out;
}

/**
 * @param {string} src
 * @param {IsMember} isMember
 * @param {MarkupNode[]} out
 */
function inline(src, isMember, out) {
  if (!src) return;
  let at = 0;
  // matchAll works on its own copy of the pattern, nested calls included.
  for (const m of src.matchAll(INLINE_RE)) {
    const start = /** @type {number} */ (m.index);
    pushText(out, src.slice(at, start));
    at = start + m[0].length;
    if (m[1] !== undefined) {
      out.push({ type: 'code', text: m[1] });
    } else if (m[6] !== undefined) {
      linkNodes(m[6], out);
    } else if (m[7] !== undefined) {
      mentionNodes(m[7], isMember, out);
    } else {
      for (const g of /** @type {const} */ ([2, 3, 4, 5])) {
        if (m[g] === undefined) continue;
        /** @type {MarkupNode[]} */
        const children = [];
        inline(m[g], isMember, children);
        out.push({ type: STYLE_BY_GROUP[g], children });
        break;
      }
    }
  }
  pushText(out, src.slice(at));
}

/**
 * The address is parsed; only http and https become links, pointing at the
 * normalised address and showing what was typed.
 * @param {string} matched
 * @param {MarkupNode[]} out
 */
function linkNodes(matched, out) {
  let link = matched;
  let rest = '';
  const tail = TRAILING_PUNCT_RE.exec(link);
  if (tail) {
    link = link.slice(0, tail.index);
    rest = tail[0];
    if (rest[0] === ')' && link.includes('(')) {
      link += ')';
      rest = rest.slice(1);
    }
  }
  const href = safeHref(link);
  if (href === null) {
    pushText(out, matched);
    return;
  }
  out.push({ type: 'link', href, text: link });
  pushText(out, rest);
}

/**
 * The normalised address of an http or https URL, or null.
 * @param {string} address
 * @returns {string | null}
 */
export function safeHref(address) {
  let url;
  try {
    url = new URL(address);
  } catch {
    return null;
  }
  return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
}

/**
 * The part of a name typed after an at sign that mentions someone: the
 * typed name whole, else without its trailing dots and hyphens, when it is
 * a member's (not removed) or "tous"; null when neither is.
 * @param {string} typed the name after the at sign, as typed
 * @param {IsMember} isMember
 * @returns {string | null} the mentioning part, as typed
 */
export function mentionedPart(typed, isMember) {
  const short = typed.replace(TRAILING_DOTS_RE, '');
  for (const shown of short === typed ? [typed] : [typed, short]) {
    const name = shown.toLowerCase();
    if (shown && (name === EVERYONE_NAME || isMember(name))) return shown;
  }
  return null;
}

/**
 * What mentions is shown as typed, the rest follows as text.
 * @param {string} typed the name after the at sign, as typed
 * @param {IsMember} isMember
 * @param {MarkupNode[]} out
 */
function mentionNodes(typed, isMember, out) {
  const shown = mentionedPart(typed, isMember);
  if (shown === null) {
    pushText(out, '@' + typed);
    return;
  }
  const name = shown.toLowerCase();
  out.push({ type: 'mention', text: '@' + shown, name, everyone: name === EVERYONE_NAME });
  pushText(out, typed.slice(shown.length));
}

/**
 * True when the text mentions the user by name or as "tous".
 * @param {string} text
 * @param {string | null | undefined} myName the user's username; unknown gives false
 * @returns {boolean}
 */
export function mentionsMe(text, myName) {
  if (!text || typeof myName !== 'string' || !myName) return false;
  const me = myName.toLowerCase();
  return mentionCandidates(text).some(
    ([n, t]) => n === me || t === me || n === EVERYONE_NAME || t === EVERYONE_NAME,
  );
}

const BIG_EMOJI_MAX = 6;
const NOT_EMOJI_RE = /[0-9#*]/;
const EMOJI_ONLY_RE = /^[\p{Extended_Pictographic}\p{Emoji_Component}\u200D\uFE0F]+$/u;

/**
 * True when the text is only emoji, at most six of them (white space aside).
 * Digits, "#" and "*" count as emoji components, so they are ruled out first.
 * @param {string} text
 * @param {{ new (locale: string, options: { granularity: 'grapheme' }): { segment(s: string): Iterable<unknown> } } | null | undefined} [Segmenter]
 *   the grapheme segmenter; the platform's by default, none with null
 * @returns {boolean}
 */
export function isBigEmoji(text, Segmenter = globalThis.Intl?.Segmenter) {
  if (typeof text !== 'string') return false;
  const s = text.replace(/\s+/gu, '');
  if (!s || NOT_EMOJI_RE.test(s) || !EMOJI_ONLY_RE.test(s)) return false;
  let count;
  if (typeof Segmenter === 'function') {
    count = 0;
    for (const _ of new Segmenter('fr', { granularity: 'grapheme' }).segment(s)) count += 1;
  } else {
    count = s.length / 2;
  }
  return count <= BIG_EMOJI_MAX;
}
