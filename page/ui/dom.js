// @ts-check
// Element lookup and construction, the fixed elements every section uses,
// and the media queries that adapt behaviour to the screen and pointer.

const doc = typeof document === 'undefined' ? null : document;

/** @type {(id: string) => any} */
export const $ = (id) => doc.getElementById(id);

// Lower camel case data keys become hyphenated attribute names.
const dataAttr = (key) => 'data-' + key.replace(/[A-Z]/g, (c) => '-' + c.toLowerCase());

function appendChildren(el, children) {
  for (const c of children.flat(1)) {
    if (c === null || c === undefined || c === false) continue;
    el.append(typeof c === 'object' ? c : String(c));
  }
}

// h('button', { class: 'btn', onclick: fn, data: { id: 3 } }, 'text', child)
export function h(tag, props, ...children) {
  const el = document.createElement(tag);
  if (props) {
    for (const [key, value] of Object.entries(props)) {
      if (value === null || value === undefined || value === false) continue;
      if (key === 'class') el.className = value;
      else if (key === 'data') {
        for (const [k, v] of Object.entries(value)) {
          if (v === null || v === undefined || v === false) continue;
          el.setAttribute(dataAttr(k), v === true ? '' : String(v));
        }
      } else if (key.startsWith('on')) el.addEventListener(key.slice(2), value);
      else el.setAttribute(key, value === true ? '' : String(value));
    }
  }
  appendChildren(el, children);
  return el;
}

// The page's makers for the markup renderer (ui/markup-dom.js): properties
// are plain attribute texts. The message rows' hot path: no more than that.
export const nodeMakers = {
  /**
   * @param {string} tag
   * @param {Record<string, string> | null} props
   * @param {...Node} children
   */
  h: (tag, props, ...children) => {
    const e = document.createElement(tag);
    if (props) {
      for (const [k, v] of Object.entries(props)) {
        if (k === 'class') e.className = v;
        else e.setAttribute(k, v);
      }
    }
    e.append(...children);
    return e;
  },
  /** @param {string} v */
  text: (v) => document.createTextNode(v),
};

// Looked up once: the module script runs after the document is parsed.
// Runs `work` when `form` is submitted: one run at a time, with the form's
// error line cleared and its submit button disabled (and reading `busy`,
// when given) meanwhile; a failure's text, from `errorText`, goes to the
// error line.
/**
 * @param {any} form
 * @param {() => Promise<any>} work
 * @param {{ busy?: string, errorText: (e: any) => string }} options
 */
export function onSubmit(form, work, { busy, errorText }) {
  let running = false;
  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    if (running) return;
    running = true;
    const err = form.querySelector('.form-error');
    const btn = form.querySelector('button[type="submit"]');
    const label = btn.textContent;
    err.textContent = '';
    btn.disabled = true;
    if (busy) btn.textContent = busy;
    try {
      await work();
    } catch (e) {
      err.textContent = errorText(e);
    } finally {
      btn.disabled = false;
      if (busy) btn.textContent = label;
      running = false;
    }
  });
}

export const app = doc && doc.getElementById('app');
export const scroller = doc && doc.getElementById('scroller');
export const list = doc && doc.getElementById('messages');
export const input = doc && doc.getElementById('input');
export const scrim = doc && doc.getElementById('scrim');

const mq = (q) => (typeof matchMedia === 'function' ? matchMedia(q) : { matches: false, media: q, addEventListener() {} });
export const fine = mq('(hover: hover) and (pointer: fine)');
export const coarse = mq('(pointer: coarse)');
export const wide = mq('(min-width: 1101px)');
export const phone = mq('(max-width: 760px)');
export const reducedMotion = mq('(prefers-reduced-motion: reduce)');
