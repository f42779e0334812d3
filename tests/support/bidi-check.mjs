// Checks that a member's text cannot reorder the text around it, after the
// explicit rules of the Unicode bidirectional algorithm (embeddings,
// overrides and isolates, closed by PDF, PDI and the end of a paragraph),
// and, in the page, after the order in which the engine lays characters out.

// The direction controls the tests put into names, file names and texts:
// RLO, LRO, LRI, RLI, FSI, PDI and RLM.
export const CONTROLS = ['\u202E', '\u202D', '\u2066', '\u2067', '\u2068', '\u2069', '\u200F'];
export const hex = (c) => `U+${c.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')}`;

// The rules, as one function without outside references, so that the page
// gets the very same ones (`page.evaluate(BIDI_PROBE)`).
export function bidiRules() {
  const EMBEDDING = new Set(['\u202A', '\u202B', '\u202D', '\u202E']);
  const ISOLATE = new Set(['\u2066', '\u2067', '\u2068']);
  const PARAGRAPH = /[\n\r\u001C-\u001E\u0085\u2029]/;
  // right-to-left letters and digits, direction controls and marks
  const REORDERING = /[\u0590-\u08FF\uFB1D-\uFDFF\uFE70-\uFEFF\u200E\u200F\u202A-\u202E\u2066-\u2069\u2029\u{10800}-\u{10FFF}\u{1E800}-\u{1EFFF}]/u;

  // Calls onStep with each character, the explicit stack after it, and
  // whether it is a closing control that closes nothing; stops on false.
  function walk(s, onStep) {
    const open = [];
    for (const ch of s) {
      let stray = false;
      if (PARAGRAPH.test(ch)) open.length = 0;
      else if (EMBEDDING.has(ch)) open.push('e');
      else if (ISOLATE.has(ch)) open.push('i');
      else if (ch === '\u202C') {
        if (open[open.length - 1] === 'e') open.pop();
        else stray = true;
      } else if (ch === '\u2069') {
        const at = open.lastIndexOf('i');
        if (at < 0) stray = true;
        else open.length = at;
      }
      if (onStep(ch, open, stray) === false) return;
    }
  }

  return {
    // Whether the text could change the order of what stands around it.
    reordering: (s) => REORDERING.test(s),
    // The text is one isolate as a whole: it opens with LRI, RLI or FSI,
    // nothing in it closes that isolate or ends its paragraph, and it is
    // closed by its last character.
    wholeIsolate(s) {
      const chars = [...s];
      if (!ISOLATE.has(chars[0])) return false;
      let ok = true;
      let i = 0;
      walk(s, (ch, open) => {
        i++;
        if (PARAGRAPH.test(ch)) ok = false;
        else if (i < chars.length && open.length === 0) ok = false;
        else if (i === chars.length && open.length !== 0) ok = false;
        return ok;
      });
      return ok;
    },
    // Nothing the text opens stays open, and it closes nothing it did not
    // open.
    balanced(s) {
      let ok = true;
      let depth = 0;
      walk(s, (ch, open, stray) => {
        if (stray) ok = false;
        depth = open.length;
        return ok;
      });
      return ok && depth === 0;
    },
  };
}

// In the page: window.__bidi, with the rules above and the page's checks.
export const BIDI_PROBE = `(() => {
  const rules = (${bidiRules})();
  const FSI = '\\u2068';
  const PDI = '\\u2069';
  const inline = (el) => getComputedStyle(el).display.startsWith('inline') || getComputedStyle(el).display === 'contents';
  const flexParent = (el) => el.parentElement && /flex|grid/.test(getComputedStyle(el.parentElement).display);
  const isolating = (el) => ['isolate', 'isolate-override', 'plaintext'].includes(getComputedStyle(el).unicodeBidi);
  // Why the text of \`el\` can reorder text of \`line\` around it, or null:
  // it is safe in a box of its own (a block, a flex item: a paragraph of its
  // own), or in an isolating element that it does not break out of, or when
  // it holds nothing that could reorder anything.
  function leak(el, line) {
    for (let e = el; e && e !== line; e = e.parentElement) {
      if (!inline(e) || flexParent(e)) return null;
      if (isolating(e)) return rules.wholeIsolate(FSI + e.textContent + PDI) ? null : 'breaks out of its isolate';
    }
    return rules.reordering(el.textContent) ? 'not isolated' : null;
  }
  // The characters of a text node, each with its box (blanks left out).
  function chars(node) {
    const out = [];
    for (let i = 0; i < node.data.length; i++) {
      if (/\\s/.test(node.data[i])) continue;
      const r = document.createRange();
      r.setStart(node, i);
      r.setEnd(node, i + 1);
      const b = r.getBoundingClientRect();
      if (b.width > 0) out.push({ left: b.left, right: b.right, what: node.data[i] });
    }
    return out;
  }
  // Whether the line reads left to right in the order of its text: each
  // character of the page's own texts, and each member's text as one block,
  // stand after the one before. \`member\` selects the elements holding
  // members' texts; with \`app\` instead, only the text inside those
  // elements is the page's, and each other text node is a member's.
  function order(line, { member = null, app = null } = {}) {
    const units = [];
    const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
    let group = null;
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      let owner;
      if (member) {
        const m = n.parentElement.closest(member);
        owner = m && line.contains(m) ? m : null;
      } else owner = n.parentElement.closest(app) ? null : n;
      const cs = chars(n);
      if (!owner) {
        group = null;
        for (const c of cs) units.push(c);
      } else if (group && group.owner === owner) {
        group.cs.push(...cs);
      } else {
        group = { owner, cs: [...cs] };
        units.push(group);
      }
    }
    const box = (u) => (u.cs ? { left: Math.min(...u.cs.map((c) => c.left)), right: Math.max(...u.cs.map((c) => c.right)), what: u.cs.map((c) => c.what).join('') } : u);
    const boxes = units.map(box).filter((b) => Number.isFinite(b.left));
    for (let i = 1; i < boxes.length; i++) {
      if (boxes[i].left < boxes[i - 1].right - 1) return \`«\${boxes[i].what}» stands before «\${boxes[i - 1].what}»\`;
    }
    return null;
  }
  // A plain text shown in a line of its own: the parts named in \`own\`
  // (the page's texts, in their order) read left to right, with the
  // members' texts between them, each as one block.
  function textOrder(text, own) {
    const line = document.createElement('div');
    line.style.cssText = 'position:fixed;left:0;top:0;white-space:nowrap;font:16px sans-serif';
    let rest = text;
    for (const part of own) {
      const at = rest.indexOf(part);
      if (at < 0) return \`«\${part}» is missing\`;
      if (at > 0) line.append(Object.assign(document.createElement('i'), { textContent: rest.slice(0, at) }));
      line.append(Object.assign(document.createElement('b'), { textContent: part }));
      rest = rest.slice(at + part.length);
    }
    if (rest) line.append(Object.assign(document.createElement('i'), { textContent: rest }));
    // the parts are plain inline elements: they change nothing of the order
    document.body.append(line);
    try {
      return order(line, { member: 'i' });
    } finally {
      line.remove();
    }
  }
  window.__bidi = { rules, leak, order, textOrder };
})()`;

// The members' parts of a plain text, between the page's own parts `own`
// (in their order); each must be a whole isolate or hold nothing that could
// reorder the text around it. Yields what is wrong, or null.
export function plainLeak(text, own, rules = bidiRules()) {
  let rest = text;
  const parts = [];
  for (const part of own) {
    const at = rest.indexOf(part);
    if (at < 0) return `«${part}» is missing from ${JSON.stringify(text)}`;
    parts.push(rest.slice(0, at));
    rest = rest.slice(at + part.length);
  }
  parts.push(rest);
  const bad = parts.find((p) => p && rules.reordering(p) && !rules.wholeIsolate(p));
  return bad === undefined ? null : `${JSON.stringify(bad)} is not isolated in ${JSON.stringify(text)}`;
}
