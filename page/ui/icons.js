// @ts-check
// The line icons drawn by scripts: 20 × 20 drawings whose stroke comes from
// the style sheet.

const SVG_NS = 'http://www.w3.org/2000/svg';

const p = (d) => ['path', { d }];
const circle = (cx, cy, r) => ['circle', { cx, cy, r }];
const rect = (x, y, width, height, rx) => ['rect', { x, y, width, height, rx }];

export const ICONS = {
  smile: [circle(10, 10, 7), p('M7 11.6c.8 1.1 1.8 1.7 3 1.7s2.2-.6 3-1.7M7.6 7.9h.01M12.4 7.9h.01')],
  reply: [p('M8 5L3.5 9.5 8 14'), p('M4 9.5h7.5a5 5 0 015 5V16')],
  edit: [p('M13.5 3.5l3 3L7 16H4v-3z')],
  trash: [p('M4 6h12M8 6V4h4v2M5.5 6l.8 10h7.4l.8-10')],
  copy: [rect(7, 7, 9, 9, 2), p('M13 7V5a1 1 0 00-1-1H5a1 1 0 00-1 1v7a1 1 0 001 1h2')],
  file: [p('M11 3H6a1.5 1.5 0 00-1.5 1.5v11A1.5 1.5 0 006 17h8a1.5 1.5 0 001.5-1.5V7.5z'), p('M11 3v4.5h4.5')],
  close: [p('M5 5l10 10M15 5L5 15')],
  mic: [rect(7.5, 2.5, 5, 9, 2.5), p('M4.5 9.5a5.5 5.5 0 0011 0M10 15v2.5')],
  'mic-off': [p('M12.5 8V5a2.5 2.5 0 00-5 0v4.5a2.5 2.5 0 003.6 2.2M4.5 9.5a5.5 5.5 0 008.6 4.5M15.5 9.5a5.4 5.4 0 01-.5 2.3M10 15v2.5M3 3l14 14')],
  headphones: [p('M3.5 13v-2.5a6.5 6.5 0 0113 0V13'), rect(3, 12, 3.5, 5, 1.5), rect(13.5, 12, 3.5, 5, 1.5)],
  'headphones-off': [p('M3.5 13v-2.5a6.5 6.5 0 0111.1-4.6M16.5 10.5V13'), rect(3, 12, 3.5, 5, 1.5), rect(13.5, 12, 3.5, 5, 1.5), p('M3 3l14 14')],
  hangup: [p('M2.6 11.6c4.3-3.8 10.5-3.8 14.8 0l-1.6 2.3-3-1.1v-2.1a9 9 0 00-4.6 0v2.1l-3 1.1z')],
  speaker: [p('M4 7.5h2.5L10 4.5v11l-3.5-3H4z'), p('M13 7.5a3.5 3.5 0 010 5M15.2 5.3a6.6 6.6 0 010 9.4')],
  chat: [p('M4 4.5h12a1 1 0 011 1v7.5a1 1 0 01-1 1H9l-3.5 2.7V14H4a1 1 0 01-1-1V5.5a1 1 0 011-1z')],
};

export function icon(name) {
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('viewBox', '0 0 20 20');
  svg.setAttribute('aria-hidden', 'true');
  for (const [tag, attrs] of ICONS[name] || []) {
    const el = document.createElementNS(SVG_NS, tag);
    for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, String(v));
    svg.append(el);
  }
  return svg;
}

// What the style sheet gives every drawn icon (the base rule for svg),
// written into an icon drawn as a picture.
const STROKE = { fill: 'none', stroke: '#000', 'stroke-width': 1.7, 'stroke-linecap': 'round', 'stroke-linejoin': 'round' };

/**
 * The icon as a picture (a data address), for a mask: used where an icon
 * is repeated in every row, at no cost in elements.
 * @param {keyof typeof ICONS} name
 */
function iconPicture(name) {
  const attrs = (/** @type {Record<string, string | number>} */ a) =>
    Object.entries(a).map(([k, v]) => ` ${k}="${v}"`).join('');
  const parts = (ICONS[name] || []).map(([tag, a]) => `<${tag}${attrs(a)}/>`).join('');
  const svg = `<svg xmlns="${SVG_NS}" viewBox="0 0 20 20"${attrs(STROKE)}>${parts}</svg>`;
  return `url("data:image/svg+xml,${encodeURIComponent(svg)}")`;
}

/**
 * A style sheet that draws each named icon in the ::before of the elements
 * whose `data-icon` names it, through a mask (the style sheet gives that
 * ::before its size and the text's colour).
 * @param {readonly (keyof typeof ICONS)[]} names
 */
export function iconMaskSheet(names) {
  const sheet = new CSSStyleSheet();
  sheet.replaceSync(names.map((n) => {
    const pic = iconPicture(n);
    return `[data-icon="${n}"]::before { -webkit-mask-image: ${pic}; mask-image: ${pic}; }`;
  }).join('\n'));
  return sheet;
}
