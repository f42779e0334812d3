// @ts-check
// Mention completion in the composer: which members to suggest for the
// text before the caret, and the text and caret once one is picked.
// Positions and lengths are UTF-16 code units, like the field's own.

/**
 * @typedef {{ id: number, username: string, color?: number, online?: boolean, removed?: boolean }} MemberRecord
 * @typedef {{ id: 0, username: 'tous', color: 0, everyone: true }} EveryoneEntry
 * @typedef {MemberRecord | EveryoneEntry} Suggestion
 * @typedef {{ start: number, end: number, items: Suggestion[] }} SuggestionList
 *   `start` is the index of the "@", `end` the caret
 */

export const MENTION_QUERY_RE = /(?:^|\s)@([\p{L}\p{N}_.-]{0,24})$/u;
export const MAX_MEMBER_SUGGESTIONS = 6;

/** @type {Readonly<EveryoneEntry>} */
export const EVERYONE = Object.freeze({ id: 0, username: 'tous', color: 0, everyone: true });

const collator = new Intl.Collator('fr');

/**
 * The suggestions for the text before the caret: members who are not
 * removed and are not the user, whose name begins with what follows the
 * "@", online first then by French collation, at most six; then "tous"
 * when it begins with the query. Null when the caret is not in a mention
 * or nothing matches.
 * @param {string} text the field's value
 * @param {number} caret the selection's start
 * @param {Iterable<MemberRecord>} users for example `S.users.values()`
 * @param {number | null | undefined} meId
 * @returns {SuggestionList | null}
 */
export function suggestMentions(text, caret, users, meId) {
  const before = String(text ?? '').slice(0, Math.max(0, caret));
  const match = MENTION_QUERY_RE.exec(before);
  if (!match) return null;
  const typed = match[1];
  const query = typed.toLowerCase();
  const members = [];
  for (const u of users) {
    if (!u || u.removed || u.id === meId || typeof u.username !== 'string') continue;
    if (u.username.toLowerCase().startsWith(query)) members.push(u);
  }
  // Array sort is stable: equal names keep the order of the member list
  members.sort((a, b) => (Number(!!b.online) - Number(!!a.online)) || collator.compare(a.username, b.username));
  /** @type {Suggestion[]} */
  const items = members.slice(0, MAX_MEMBER_SUGGESTIONS);
  if (EVERYONE.username.startsWith(query)) items.push(EVERYONE);
  if (!items.length) return null;
  // the typed length, not the lower-cased one: lower-casing can change it
  return { start: before.length - typed.length - 1, end: before.length, items };
}

/**
 * The text once a suggestion is picked: the span from `start` to `end`
 * becomes "@", the name and one space; the caret stands after the space.
 * @param {string} text
 * @param {number} start
 * @param {number} end
 * @param {string} name
 * @returns {{ text: string, caret: number }}
 */
export function insertMention(text, start, end, name) {
  const insert = '@' + name + ' ';
  return { text: text.slice(0, start) + insert + text.slice(end), caret: start + insert.length };
}

/**
 * The selected index after ArrowDown (+1) or ArrowUp (−1), wrapping.
 * @param {number} index
 * @param {number} delta
 * @param {number} count
 * @returns {number}
 */
export function moveSelection(index, delta, count) {
  if (count <= 0) return 0;
  return (((index + delta) % count) + count) % count;
}
