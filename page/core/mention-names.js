// @ts-check
// How a text names members: the sender tells the server whom it mentions
// with these rules, and the list marks and notifies mentions with the same.

/** An "@" not after a letter, digit, "_", "." or "-", and the name after it. */
export const MENTION_RE = /(?<![\p{L}\p{N}_.-])@([\p{L}\p{N}_.-]+)/gu;

/** Trailing dots and hyphens, which a name may or may not include. */
export const TRAILING_DOTS_RE = /[.-]+$/u;

/** The name that mentions every member. */
export const EVERYONE_NAME = 'tous';

/**
 * The names a text mentions, lower-cased: for each "@" match, the name and
 * the name without its trailing dots and hyphens. Code, links and spoilers
 * count too.
 * @param {string} text
 * @returns {Array<[string, string]>}
 */
export function mentionCandidates(text) {
  /** @type {Array<[string, string]>} */
  const out = [];
  if (typeof text !== 'string' || !text) return out;
  for (const m of text.matchAll(MENTION_RE)) {
    const n = m[1].toLowerCase();
    out.push([n, n.replace(TRAILING_DOTS_RE, '')]);
  }
  return out;
}
