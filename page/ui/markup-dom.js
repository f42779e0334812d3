// @ts-check
// Turns a markup tree (markup.js) into elements and text nodes. The element
// maker and the text-node maker are passed in, so this file needs no
// document and never parses page markup: every text goes in as a text node.

import { safeHref } from './markup.js';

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
 * @template N
 * @param {MarkupNode} node
 * @param {DomMakers<N>} dom
 * @returns {N}
 */
function renderNode(node, dom) {
  const { h, text } = dom;
  switch (node.type) {
    case 'codeblock':
      return h('pre', null, h('code', null, text(node.text)));
    case 'code':
      return h('code', null, text(node.text));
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
      if (href === null) return text(node.text);
      return h('a', { href, target: '_blank', rel: LINK_REL }, text(node.text));
    }
    case 'mention':
      return h('span', { class: 'mention-tag' }, text(node.text));
    case 'text':
      return text(node.text);
    default:
      return text('');
  }
}
