// @ts-check
// Turns a markup tree (markup.js) into elements and text nodes. The element
// maker and the text-node maker are passed in, so this file needs no
// document and never parses page markup: every text goes in as a text node.
// A message's direction controls stay within their own text node (each is
// balanced), a mention is isolated from the text around it, and a link's
// text, like a file name, shows its direction controls as marks; an address
// reads part after part, left to right.

import { safeHref } from './markup.js';
import { addressParts, balanceBidi, controlParts, firstStrong, oneLine } from './bidi.js';

/** @typedef {import('./markup.js').MarkupNode} MarkupNode */

/**
 * @template N
 * @typedef {{
 *   h: (tag: string, props: Record<string, string> | null, ...children: N[]) => N,
 *   text: (value: string) => N,
 * }} DomMakers
 *   `h` as the page's element maker; `text` makes a text node
 */

export const SPOILER_TITLE = 'Spoiler : touche pour voir';
// A hidden spoiler's accessible name: its text is not read before it shows.
export const SPOILER_NAME = 'Spoiler masqué';
export const LINK_REL = 'noopener noreferrer nofollow';

const STYLE_TAG = /** @type {const} */ ({ bold: 'strong', italic: 'em', strike: 's' });

/**
 * The nodes for a markup tree, in order, ready to be appended to a parent.
 * @template N
 * @param {MarkupNode[]} nodes
 * @param {DomMakers<N>} dom
 * @returns {N[]}
 */
export function renderMarkup(nodes, dom) {
  return nodes.map((node) => renderNode(node, dom));
}

/**
 * A text with its direction controls drawn as marks (class `bidi-mark`,
 * reading "U+202E") rather than obeyed.
 * @template N
 * @param {string} value
 * @param {DomMakers<N>} dom
 * @returns {N[]}
 */
function markedText(value, dom) {
  return controlParts(value).map((p) => (typeof p === 'string' ? dom.text(p) : dom.h('span', { class: 'bidi-mark' }, dom.text(p.mark))));
}

/**
 * A file name as the page shows it: on one line, laid out left to right,
 * its direction controls drawn as marks.
 * @template N
 * @param {string} tag
 * @param {Record<string, string> | null} props
 * @param {string} name
 * @param {DomMakers<N>} dom
 * @returns {N}
 */
export function fileNameEl(tag, props, name, dom) {
  return dom.h(tag, { ...props, dir: 'ltr' }, ...markedText(oneLine(name), dom));
}

/**
 * An address as the page shows it (a link's text, an address in a reply's
 * excerpt): on one line, laid out
 * left to right, its direction controls drawn as marks, and, when it holds
 * right-to-left letters, each run of letters and digits isolated (`bdi`),
 * so that its parts read in their order.
 * @template N
 * @param {string} tag
 * @param {Record<string, string> | null} props
 * @param {string} address
 * @param {DomMakers<N>} dom
 * @returns {N}
 */
export function addressEl(tag, props, address, dom) {
  return dom.h(tag, { ...props, dir: 'ltr' }, ...addressParts(address).map((p) => {
    if (typeof p === 'string') return dom.text(p);
    if ('mark' in p) return dom.h('span', { class: 'bidi-mark' }, dom.text(p.mark));
    return dom.h('bdi', null, dom.text(p.part));
  }));
}

/**
 * @template N
 * @param {MarkupNode} node
 * @param {DomMakers<N>} dom
 * @returns {N}
 */
function renderNode(node, dom) {
  const { h, text } = dom;
  switch (node.type) {
    case 'codeblock':
      return h('pre', null, h('code', null, text(balanceBidi(node.text))));
    case 'code':
      return h('code', null, text(balanceBidi(node.text)));
    case 'bold':
    case 'italic':
    case 'strike':
      return h(STYLE_TAG[node.type], null, ...renderMarkup(node.children, dom));
    case 'spoiler':
      // named as hidden; its text, in a box of its own, stays out of
      // sight (and out of screen readers' reach) until shown
      return h(
        'span',
        { class: 'spoiler', role: 'button', tabindex: '0', title: SPOILER_TITLE, 'aria-label': SPOILER_NAME },
        h('span', null, ...renderMarkup(node.children, dom)),
      );
    case 'link': {
      // a tree built elsewhere gets the same check as the parser's
      const href = safeHref(node.href);
      if (href === null) return text(balanceBidi(node.text));
      return addressEl('a', { href, target: '_blank', rel: LINK_REL }, node.text, dom);
    }
    case 'mention':
      return h('span', { class: 'mention-tag', dir: 'auto' }, text(node.text));
    case 'text':
      return text(balanceBidi(node.text));
    default:
      return text('');
  }
}

/**
 * The direction the page gives a message drawn from these nodes: its
 * element has `dir="auto"`, so the engine takes its first strong
 * character, passing over the elements that have a direction of their own
 * (mentions, links). Null when nothing in it is strong (then left to
 * right).
 * @param {MarkupNode[]} nodes
 * @returns {'ltr' | 'rtl' | null}
 */
export function markupDirection(nodes) {
  for (const node of nodes) {
    const dir = nodeDirection(node);
    if (dir) return dir;
  }
  return null;
}

/**
 * @param {MarkupNode} node
 * @returns {'ltr' | 'rtl' | null}
 */
function nodeDirection(node) {
  switch (node.type) {
    case 'mention':
      return null;
    case 'link':
      return safeHref(node.href) === null ? firstStrong(node.text) : null;
    case 'bold':
    case 'italic':
    case 'strike':
    case 'spoiler':
      return markupDirection(node.children);
    case 'text':
    case 'code':
    case 'codeblock':
      return firstStrong(node.text);
    default:
      return null;
  }
}
