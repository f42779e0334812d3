// @ts-check
// The page's events bus: how the sections and features tell each other what
// happened without importing each other. Listeners run in the order they
// were added; `emit` yields once every listener's promise has settled, so a
// caller that must wait for what the listeners do (a warning dialog) can.

/** @typedef {(detail: any) => any} Listener */

/** @type {Map<string, Listener[]>} */
const listeners = new Map();

/**
 * Adds a listener; returns the function that removes it.
 * @param {string} name
 * @param {Listener} fn
 * @returns {() => void}
 */
export function on(name, fn) {
  const list = listeners.get(name) || [];
  list.push(fn);
  listeners.set(name, list);
  return () => {
    const now = listeners.get(name);
    const i = now ? now.indexOf(fn) : -1;
    if (i >= 0) now.splice(i, 1);
  };
}

/**
 * Calls every listener of `name` with `detail`, at once and in order. A
 * failing listener is logged and does not stop the others.
 * @param {string} name
 * @param {any} [detail]
 * @returns {Promise<void>}
 */
export function emit(name, detail) {
  const waits = [];
  for (const fn of [...(listeners.get(name) || [])]) {
    try {
      waits.push(Promise.resolve(fn(detail)).catch((e) => console.error(`event ${name}: listener failed`, e)));
    } catch (e) {
      console.error(`event ${name}: listener failed`, e);
    }
  }
  return Promise.all(waits).then(() => {});
}
