// @ts-check
// Keyed rows of the sidebar lists: a row is made once and moved afterwards,
// so that a press that began on it survives a redraw; only its contents are
// rebuilt.

/**
 * The child of `list` whose `data-key` is `key`, made with `create` when
 * there is none, standing at position `index`.
 * @param {HTMLElement} list
 * @param {string | number} key
 * @param {number} index
 * @param {() => HTMLElement} create
 * @returns {HTMLElement}
 */
export function rowAt(list, key, index, create) {
  const k = String(key);
  let row = /** @type {HTMLElement | undefined} */ ([...list.children].find((el) => /** @type {HTMLElement} */ (el).dataset.key === k));
  if (!row) {
    row = create();
    row.dataset.key = k;
  }
  if (list.children[index] !== row) list.insertBefore(row, list.children[index] || null);
  return row;
}

/**
 * Removes every child of `list` whose `data-key` names none of `items`.
 * @param {HTMLElement} list
 * @param {Iterable<{ id: number | string }>} items
 */
export function trimRows(list, items) {
  const keep = new Set([...items].map((it) => String(it.id)));
  for (const el of [...list.children]) {
    if (!keep.has(/** @type {HTMLElement} */ (el).dataset.key || '')) el.remove();
  }
}

/**
 * Marks the open room's button (`aria-current` "page") or unmarks it.
 * @param {Element} button
 * @param {boolean} on
 */
export function setCurrent(button, on) {
  if (on) button.setAttribute('aria-current', 'page');
  else button.removeAttribute('aria-current');
}
