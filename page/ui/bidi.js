// @ts-check
// Text that members choose (names, room names, file names, messages) shown
// among the page's own texts. Its direction controls must not reorder what
// stands around it: an opened embedding, override or isolate reaches to the
// end of the paragraph, and a closing control without its opener closes
// the page's own isolate early. So:
// - a member's text in an element is balanced (`balanceBidi`): every
//   embedding, override and isolate it opens is closed where its paragraph
//   ends, and closing controls that close nothing of its own are dropped;
//   an element that shares a line with other text also isolates it (the
//   attribute `dir="auto"`, which the engines isolate);
// - a member's text put into a plain string (a tooltip, a placeholder, a
//   toast, a notification) is wrapped in the isolate characters FSI … PDI
//   (`isolate`), unless it holds nothing that could reorder anything
//   (no right-to-left letter, no direction control or mark);
// - a file name obeys no direction control at all: each one shows as a
//   visible mark naming its code point (`showControls`: "[U+202E]" in plain
//   text; `controlParts` for a mark drawn as a small box), and the name is
//   laid out left to right, so that its end (the file's type) stays at its
//   end;
// - an address (a link's text, an invitation link) shows its controls as
//   marks too, and reads part after part, left to right: each run of
//   letters and digits between its separators is isolated (`addressParts`),
//   so that right-to-left words and the numbers after them cannot swap its
//   parts ("https://exemple.org/سلام/123/fin" would read
//   "https://exemple.org/123/سلام/fin").
// - a line or paragraph separator (U+2028, U+2029) in a name would show as
//   nothing in one engine and as a blank in the other, or break the name:
//   it shows as its mark too, in a file name's box like the controls, in
//   plain text "[U+2028]" (members' and rooms' names, `bidiName`).

const LRI = '\u2066';
const RLI = '\u2067';
const FSI = '\u2068';
const PDI = '\u2069';
const PDF = '\u202C';

// Embeddings and overrides (LRE, RLE, LRO, RLO), PDF, isolates (LRI, RLI,
// FSI), PDI.
const CONTROL_RE = /[\u202A-\u202E\u2066-\u2069]/;
// What ends a paragraph for the bidirectional algorithm.
const PARAGRAPH_END = /[\n\r\u001C-\u001E\u0085\u2029]/;
// Those that become a blank in a name put on one line; the paragraph
// separator, like the line separator, shows as its mark instead.
const LINE_BREAKS = /[\n\r\u001C-\u001E\u0085]/g;
const SEPARATORS = '\u2028\u2029';
const SEPARATOR_RE = new RegExp(`[${SEPARATORS}]`, 'g');
// The right-to-left scripts (the Hebrew, Arabic, Syriac, Thaana, N'Ko…
// blocks and their presentation forms).
const RTL_BLOCKS = '\u0590-\u08FF\uFB1D-\uFDFF\uFE70-\uFEFF\u{10800}-\u{10FFF}\u{1E800}-\u{1EFFF}';
const RTL_BLOCKS_RE = new RegExp(`[${RTL_BLOCKS}]`, 'u');
// Right-to-left letters and digits, the direction controls and marks, and
// the paragraph separator: a text without any of them cannot change the
// order of the text around it in a left-to-right line.
const REORDERING_RE = new RegExp(`[${RTL_BLOCKS}\u200E\u200F\u202A-\u202E\u2066-\u2069\u2029]`, 'u');
// The direction controls above and the marks LRM, RLM and ALM: what a file
// name shows as a mark, and what a saved name replaces.
export const DIRECTION_CHARS = '\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069';
// What a file name and an address show as marks: those and the separators.
const SHOWN_RE = new RegExp(`[${DIRECTION_CHARS}${SEPARATORS}]`, 'g');

/**
 * The text with its direction controls balanced: each embedding, override
 * or isolate it opens is closed at the end of its paragraph (and of the
 * text), innermost first; a PDF that closes no embedding of the text's own
 * and a PDI that closes no isolate of its own are dropped. What the text
 * does inside stays as it was.
 * @param {string} text
 * @returns {string}
 */
export function balanceBidi(text) {
  if (!CONTROL_RE.test(text)) return text;
  /** @type {('e' | 'i')[]} */
  const open = [];
  let out = '';
  const close = () => {
    while (open.length) out += open.pop() === 'i' ? PDI : PDF;
  };
  for (const ch of text) {
    switch (ch) {
      case '\u202A': case '\u202B': case '\u202D': case '\u202E':
        open.push('e');
        break;
      case '\u2066': case '\u2067': case '\u2068':
        open.push('i');
        break;
      case PDF:
        if (open[open.length - 1] !== 'e') continue;
        open.pop();
        break;
      case PDI: {
        const at = open.lastIndexOf('i');
        if (at < 0) continue;
        // a PDI also ends the embeddings opened inside its isolate
        open.length = at;
        break;
      }
      default:
        if (PARAGRAPH_END.test(ch)) close();
    }
    out += ch;
  }
  close();
  return out;
}

/**
 * The text on one line: each line break becomes a blank (the line and
 * paragraph separators are left to be shown as marks).
 * @param {unknown} text
 * @returns {string}
 */
export const oneLine = (text) => String(text ?? '').replace(LINE_BREAKS, ' ');

const LETTER_RE = /\p{L}/u;

/**
 * The direction of the text's first strong character, as an element with
 * `dir="auto"` takes it (both engines look through the text's own
 * isolates): a letter, or a mark (LRM; RLM, ALM); null when there is none.
 * @param {string} text
 * @returns {'ltr' | 'rtl' | null}
 */
export function firstStrong(text) {
  for (const ch of text) {
    if (ch === '\u200F' || ch === '\u061C') return 'rtl';
    if (ch === '\u200E') return 'ltr';
    if (LETTER_RE.test(ch)) return RTL_BLOCKS_RE.test(ch) ? 'rtl' : 'ltr';
  }
  return null;
}

/**
 * The code point of a direction control or separator as its mark reads:
 * "U+202E".
 * @param {string} ch
 */
const markOf = (ch) => 'U+' + ch.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0');

/**
 * A name (a member's, a room's) as the page shows it, in an element or in
 * a plain string: on one line, its line and paragraph separators shown as
 * "[U+2028]", balanced.
 * @param {unknown} text
 * @returns {string}
 */
export const bidiName = (text) => balanceBidi(oneLine(text).replace(SEPARATOR_RE, (ch) => `[${markOf(ch)}]`));

/**
 * Whether the text holds anything that could reorder the text around it
 * (a right-to-left letter, a direction control or mark).
 * @param {string} text
 */
export const mayReorder = (text) => REORDERING_RE.test(text);

/**
 * A member's text to be put into a plain string of the page's own: between
 * FSI and PDI, on one line and balanced; as it is when nothing in it could
 * reorder the text around it.
 * @param {unknown} text
 * @returns {string}
 */
export function isolate(text) {
  const s = String(text ?? '');
  const name = bidiName(s);
  return REORDERING_RE.test(name) ? FSI + name + PDI : name;
}

/**
 * The text with every direction control and mark, and every line and
 * paragraph separator, shown as "[U+XXXX]".
 * @param {string} text
 * @returns {string}
 */
export function showControls(text) {
  return text.replace(SHOWN_RE, (ch) => `[${markOf(ch)}]`);
}

/**
 * The text cut at its direction controls and marks (and separators), for
 * drawing each mark as a box: plain runs as strings, marks as `{ mark: "U+202E" }`.
 * @param {string} text
 * @returns {(string | { mark: string })[]}
 */
export function controlParts(text) {
  /** @type {(string | { mark: string })[]} */
  const parts = [];
  let from = 0;
  for (const m of text.matchAll(SHOWN_RE)) {
    const at = /** @type {number} */ (m.index);
    if (at > from) parts.push(text.slice(from, at));
    parts.push({ mark: markOf(m[0]) });
    from = at + 1;
  }
  if (from < text.length) parts.push(text.slice(from));
  return parts;
}

/**
 * A file name to be put into a plain string: its controls shown as marks,
 * on one line, and, when it holds right-to-left letters, between LRI and
 * PDI, laid out left to right as the file card lays it out.
 * @param {unknown} name
 * @returns {string}
 */
export function fileNameText(name) {
  const s = showControls(oneLine(name));
  return REORDERING_RE.test(s) ? LRI + s + PDI : s;
}

// A run of letters (with their combining marks) and digits: one part of an
// address. Every other character is a separator of its own.
const ADDRESS_TOKENS = /[\p{L}\p{M}\p{N}]+|[^]/gu;

/**
 * An address cut for drawing, as `controlParts` cuts it: its direction
 * controls and marks as `{ mark }`; then, when it holds right-to-left
 * letters, each run of letters and digits as `{ part }`, to be isolated,
 * with the separators between them as plain strings (a separator that is
 * itself right-to-left is isolated too). The whole is to be laid out left
 * to right. An address without right-to-left letters stays in plain runs.
 * @param {string} text
 * @returns {(string | { mark: string } | { part: string })[]}
 */
export function addressParts(text) {
  const parts = controlParts(oneLine(text));
  if (!parts.some((p) => typeof p === 'string' && REORDERING_RE.test(p))) return parts;
  /** @type {(string | { mark: string } | { part: string })[]} */
  const out = [];
  for (const p of parts) {
    if (typeof p !== 'string') {
      out.push(p);
      continue;
    }
    let plain = '';
    for (const [t] of p.matchAll(ADDRESS_TOKENS)) {
      if (/[\p{L}\p{M}\p{N}]/u.test(t) || REORDERING_RE.test(t)) {
        if (plain) out.push(plain);
        plain = '';
        out.push({ part: t });
      } else plain += t;
    }
    if (plain) out.push(plain);
  }
  return out;
}

/**
 * An address to be put into a plain string (a notification's text): its
 * controls shown as marks ("[U+202E]"), on one line, and, when it holds
 * right-to-left letters, between LRI and PDI with each run of letters and
 * digits between FSI and PDI, so that it reads part after part, left to
 * right, as the page draws it.
 * @param {string} address
 * @returns {string}
 */
export function addressText(address) {
  const parts = addressParts(address);
  const text = parts.map((p) => (typeof p === 'string' ? p : 'mark' in p ? `[${p.mark}]` : FSI + p.part + PDI)).join('');
  return parts.some((p) => typeof p !== 'string' && 'part' in p) ? LRI + text + PDI : text;
}

// The invisible isolates `addressText` lays an address out with (a control
// of the address itself is shown as a mark, never kept): taken out again of
// a part of it copied by hand.
export const ISOLATE_CHARS_RE = /[\u2066-\u2069]/g;

// An http(s) address in a plain text (an excerpt, a notification's text),
// to its next blank.
const ADDRESS_RE = /\bhttps?:\/\/\S+/giu;

/**
 * A plain text cut at its http(s) addresses: its other runs as strings,
 * each address as `{ address }`.
 * @param {string} text
 * @returns {(string | { address: string })[]}
 */
export function addressRuns(text) {
  /** @type {(string | { address: string })[]} */
  const runs = [];
  let from = 0;
  for (const m of text.matchAll(ADDRESS_RE)) {
    const at = /** @type {number} */ (m.index);
    if (at > from) runs.push(text.slice(from, at));
    runs.push({ address: m[0] });
    from = at + m[0].length;
  }
  if (from < text.length) runs.push(text.slice(from));
  return runs;
}
