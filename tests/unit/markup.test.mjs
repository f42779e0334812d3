// Message markup: the tree the parser builds, rendered through a fake
// element maker into a compact, escaped form; direction controls kept
// within their text; a fuzz run of hostile texts; mentions of the user;
// big emoji.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseText, parseInline, memberLookup, mentionsMe, isBigEmoji } from '../../page/ui/markup.js';
import { renderMarkup } from '../../page/ui/markup-dom.js';
import { bidiRules } from '../support/bidi-check.mjs';

// Elements are plain objects; texts are escaped so that a text "<x" can
// never be mistaken for an element in the expectations.
const fake = {
  h: (tag, props, ...children) => ({ tag, props: props || {}, children }),
  text: (value) => ({ text: value }),
};
const esc = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
function html(node) {
  if ('text' in node) return esc(node.text);
  const attrs = Object.entries(node.props).map(([k, v]) => ` ${k}="${esc(v)}"`).join('');
  return `<${node.tag}${attrs}>${node.children.map(html).join('')}</${node.tag}>`;
}

const members = memberLookup([
  { username: 'Bob' },
  { username: 'jean-luc' },
  { username: 'İrem' }, // lower-cases to five code units, typed as four
  { username: 'ancien', removed: true },
]);
const render = (text) => renderMarkup(parseText(text, members), fake).map(html).join('');
const A = (href, text = href) => `<a href="${esc(href)}" target="_blank" rel="noopener noreferrer nofollow" dir="ltr">${esc(text)}</a>`;
const TAG = (t) => `<span class="mention-tag" dir="auto">${t}</span>`;
const SPOILER = (inner) => `<span class="spoiler" role="button" tabindex="0" title="Spoiler : touche pour voir" aria-label="Spoiler masqué"><span>${inner}</span></span>`;

test('markup of message texts', () => {
  const cases = [
    // emphasis, and markup again inside it
    ['un **mot** gras', 'un <strong>mot</strong> gras'],
    ['un *mot* penché', 'un <em>mot</em> penché'],
    ['1*2*3', '1<em>2</em>3'],
    ['**a*b**', '*<em>a</em>b**'],
    ['a * b * c', 'a * b * c'],
    ['~~barré~~', '<s>barré</s>'],
    ['||**caché**||', SPOILER('<strong>caché</strong>')],
    ['**gras `x~y` fin**', '<strong>gras <code>x~y</code> fin</strong>'],
    ['`**pas gras** @Bob https://a.fr`', '<code>**pas gras** @Bob https://a.fr</code>'],
    ['**deux\nlignes**', '**deux\nlignes**'],
    // code blocks come first; a language tag and its line break are dropped
    ['```js\nlet a = 1;\n```', '<pre><code>let a = 1;</code></pre>'],
    ['avant ```\n**x** @Bob\n``` après **y**', 'avant <pre><code>**x** @Bob</code></pre> après <strong>y</strong>'],
    ['```a```b```c```', '<pre><code>a</code></pre>b<pre><code>c</code></pre>'],
    ['```js\nlet a = **1**', '```js\nlet a = <strong>1</strong>'],
    // links: text as typed, target the parsed address, only http(s)
    ['(voir https://ex.com/a).', `(voir ${A('https://ex.com/a')}).`],
    ['https://fr.wiki.org/Paris_(ville)', A('https://fr.wiki.org/Paris_(ville)')],
    ['(https://fr.wiki.org/Paris_(ville)).', `(${A('https://fr.wiki.org/Paris_(ville)')}).`],
    ['https://a.fr/x?!;:]', `${A('https://a.fr/x')}?!;:]`],
    ['https://EXEMPLE.fr/é', A('https://exemple.fr/%C3%A9', 'https://EXEMPLE.fr/é')],
    ['https://a.b/"><x', `${A('https://a.b/')}&quot;&gt;&lt;x`],
    ['http://[oops', 'http://[oops'],
    ['https://', 'https://'],
    ['javascript:alert(1)', 'javascript:alert(1)'],
    ['<img src=x onerror=alert(1)>', '&lt;img src=x onerror=alert(1)&gt;'],
    ['**https://a.fr**', `<strong>${A('https://a.fr/', 'https://a.fr')}</strong>`],
    // mentions: tag as typed, trailing dots and hyphens left as text
    ['@tous.', `${TAG('@tous')}.`],
    ['salut @BOB!', `salut ${TAG('@BOB')}!`],
    ['@jean-luc', TAG('@jean-luc')],
    ['@jean-luc-.', `${TAG('@jean-luc')}-.`],
    ['@İrem.', `${TAG('@İrem')}.`],
    ['a@Bob', 'a@Bob'],
    ['x.@Bob', 'x.@Bob'],
    ['@inconnu', '@inconnu'],
    ['@ancien', '@ancien'],
    ['@...', '@...'],
    ['**@Bob**', `<strong>${TAG('@Bob')}</strong>`],
  ];
  for (const [text, expected] of cases) assert.equal(render(text), expected, JSON.stringify(text));
});

test('direction controls stay within their text; a link shows them as marks', () => {
  const [RLO, PDF, PDI] = ['\u202E', '\u202C', '\u2069'];
  const MARK = (code) => `<span class="bidi-mark">${code}</span>`;
  const cases = [
    [`a${RLO}b **c** d`, `a${RLO}b ${PDF}<strong>c</strong> d`],
    [`**${RLO}x**${PDF} y`, `<strong>${RLO}x${PDF}</strong> y`],
    [`\`${RLO}x\` fin`, `<code>${RLO}x${PDF}</code> fin`],
    [`x${PDI} @Bob`, `x ${TAG('@Bob')}`],
    [`https://a.fr/${RLO}exe.pdf`, A('https://a.fr/%E2%80%AEexe.pdf', 'https://a.fr/').replace('</a>', `${MARK('U+202E')}exe.pdf</a>`)],
    // with right-to-left letters, each run of letters and digits is
    // isolated, so that the parts read in their order
    [`https://a.fr/${RLO}سلام/12`, A('https://a.fr/%E2%80%AE%D8%B3%D9%84%D8%A7%D9%85/12', '')
      .replace('</a>', `<bdi>https</bdi>://<bdi>a</bdi>.<bdi>fr</bdi>/${MARK('U+202E')}<bdi>سلام</bdi>/<bdi>12</bdi></a>`)],
  ];
  for (const [text, expected] of cases) assert.equal(render(text), expected, JSON.stringify(text));
});

test('parseInline leaves fences to the inline rules; no members means only "tous"', () => {
  assert.equal(renderMarkup(parseInline('```x```'), fake).map(html).join(''), '``<code>x</code>``');
  assert.equal(renderMarkup(parseText('@Bob @tous'), fake).map(html).join(''), `@Bob ${TAG('@tous')}`);
});

test('a link node with another scheme is drawn as its text', () => {
  const out = renderMarkup([{ type: 'link', href: 'javascript:alert(1)', text: 'x' }], fake);
  assert.deepEqual(out, [{ text: 'x' }]);
});

// A small seeded generator, so that a failure can be replayed.
function mulberry32(seed) {
  return () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const PIECES = [
  '`', '```', '```js\n', '**', '*', '~~', '||', '\n', ' ', '\t', '\u00a0', '(', ')', '.', '-', ',', ']', '"', "'",
  '<', '>', '&', '@', '@tous', '@Bob', 'Bob', 'http://', 'https://', 'javascript:', 'data:text/html,', 'www.',
  'a', 'é', 'İ', '7', '#', '😀', '\u200d', '\ufe0f', '\ud83d', '<img src=x onerror=alert(1)>', '<script>',
  'https://a.b/"><x', '//evil.example', '%0a', '\\', '[', ':', '?', 'x.y', '/',
  '\u202e', '\u2067', '\u2069', '\u202c', '\u200f', '\u05d0',
];
const rules = bidiRules();
const CONTROLS = /[\u202a-\u202e\u2066-\u2069]/g;
const ALLOWED = {
  pre: [], code: [], strong: [], em: [], s: [],
  span: ['class', 'role', 'tabindex', 'title', 'aria-label', 'dir'],
  a: ['href', 'target', 'rel', 'dir'],
  bdi: [],
};

function check(node, input, path) {
  if ('text' in node) {
    assert.equal(typeof node.text, 'string', path);
    assert.ok(rules.balanced(node.text), `${path}: ${JSON.stringify(node.text)} leaves a direction control open`);
    return node.text;
  }
  assert.ok(Object.hasOwn(ALLOWED, node.tag), `${path}: element ${node.tag}`);
  for (const key of Object.keys(node.props)) {
    assert.ok(ALLOWED[node.tag].includes(key), `${path}: ${node.tag}[${key}]`);
  }
  // a span is a spoiler, an isolated mention, the box of a spoiler's text,
  // or a direction control's mark (which stands for that control)
  if (node.tag === 'span') assert.ok(['spoiler', 'mention-tag', 'bidi-mark'].includes(node.props.class) || Object.keys(node.props).length === 0, path);
  if (node.props.class === 'mention-tag') assert.equal(node.props.dir, 'auto', path);
  if (node.props.class === 'bidi-mark') return '';
  if (node.tag === 'a') {
    const url = new URL(node.props.href);
    assert.ok(url.protocol === 'http:' || url.protocol === 'https:', `${path}: ${node.props.href}`);
    assert.equal(url.href, node.props.href, path);
    assert.equal(node.props.target, '_blank');
    assert.equal(node.props.rel, 'noopener noreferrer nofollow');
    assert.equal(node.props.dir, 'ltr', path);
    // plain runs, marks, and isolated parts, each of one text
    const parts = node.children.map((c) => ('text' in c ? c : c.tag === 'bdi' && c.children.length === 1 ? c.children[0] : c));
    assert.ok(parts.every((c) => 'text' in c || c.props.class === 'bidi-mark'), path);
    assert.ok(parts.every((c) => !('text' in c) || !/[\u202a-\u202e\u2066-\u2069]/.test(c.text)), `${path}: a link obeys a direction control`);
  }
  if (node.tag === 'bdi') assert.ok(node.children.length === 1 && 'text' in node.children[0], path);
  if (node.tag === 'pre') assert.ok(node.children.length === 1 && node.children[0].tag === 'code', path);
  if (node.tag === 'code') assert.ok(node.children.every((c) => 'text' in c), path);
  return node.children.map((c) => check(c, input, path)).join('');
}

// Every shown character comes from the text, in its order: markup only
// drops (direction controls aside, which it may add to close).
function isSubsequence(shown, input) {
  shown = shown.replace(CONTROLS, '');
  input = input.replace(CONTROLS, '');
  let i = 0;
  for (let j = 0; j < input.length && i < shown.length; j += 1) if (shown[i] === input[j]) i += 1;
  return i === shown.length;
}

test('fuzz: hostile texts give only the allowed elements and http(s) links', () => {
  const rand = mulberry32(0x05e1);
  for (let n = 0; n < 4000; n += 1) {
    let input = '';
    const len = 1 + Math.floor(rand() * 30);
    for (let k = 0; k < len; k += 1) input += PIECES[Math.floor(rand() * PIECES.length)];
    const path = `#${n} ${JSON.stringify(input)}`;
    const shown = renderMarkup(parseText(input, members), fake).map((node) => check(node, input, path)).join('');
    assert.ok(isSubsequence(shown, input), `${path} shows ${JSON.stringify(shown)}`);
  }
});

test('mentionsMe: by name or "tous", anywhere in the text', () => {
  const cases = [
    ['salut @Bob', 'bob', true],
    ['@BOB.', 'Bob', true],
    ['@bob-', 'bob', true],
    ['`@bob` dans du code', 'bob', true],
    ['https://a.fr/@bob', 'bob', true],
    ['@tous', 'zoé', true],
    ['@tous...', 'zoé', true],
    ['a@bob', 'bob', false],
    ['@bobby', 'bob', false],
    ['@bo', 'bob', false],
    ['', 'bob', false],
    ['@bob', null, false],
    ['@bob', '', false],
  ];
  for (const [text, me, expected] of cases) assert.equal(mentionsMe(text, me), expected, `${text} / ${me}`);
});

test('isBigEmoji: only emoji, at most six graphemes, never digits, "#" or "*"', () => {
  const cases = [
    ['😀 👍 🎉', true],
    ['😀😀😀😀😀😀', true],
    ['😀😀😀😀😀😀😀', false],
    ['👨‍👩‍👧👍🏽🇫🇷', true],
    ['❤️', true],
    ['1️⃣', false],
    ['#️⃣', false],
    ['*️⃣', false],
    ['7', false],
    ['a😀', false],
    ['😀.', false],
    ['', false],
    [' \n ', false],
  ];
  for (const [text, expected] of cases) assert.equal(isBigEmoji(text), expected, JSON.stringify(text));
  // without a grapheme segmenter: half the UTF-16 length
  assert.equal(isBigEmoji('😀😀😀😀😀😀', null), true);
  assert.equal(isBigEmoji('😀😀😀😀😀😀😀', null), false);
  // the two counts differ: four families are four graphemes, but 32 units
  const families = '👨‍👩‍👧'.repeat(4);
  assert.equal(isBigEmoji(families), true);
  assert.equal(isBigEmoji(families, null), false);
});
