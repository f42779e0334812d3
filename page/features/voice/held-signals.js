// @ts-check
// Signals from a sender whom the stored roster of the user's room does not
// list (yet) with that generation. A link carries the microphone, so only
// listed participants may open one; but a server may relay a newcomer's
// first offer before the roster that lists them. Such signals wait for the
// room's next roster: those whose sender it lists with that generation are
// handed back, in arrival order, and every other one is dropped. A signal
// that no roster claims within HOLD_MS is dropped. The wait is bounded per
// sender and in all, so that a hostile server cannot make it grow.

export const HOLD_MS = 3000;
export const HOLD_PER_SENDER = 32;
export const HOLD_TOTAL = 128;

/**
 * @typedef {{ from: number, fromGen: number, data: object }} Signal
 * @typedef {{ userId: number, gen: number }} Listed
 */

export class SignalHold {
  /**
   * @param {{ now?: () => number, setTimer?: (fn: () => void, ms: number) => any, clearTimer?: (t: any) => void }} [clock]
   */
  constructor({ now = () => performance.now(), setTimer = setTimeout, clearTimer = clearTimeout } = {}) {
    // Called as plain functions: the page's timer functions refuse to run
    // as methods of another object.
    this._now = () => now();
    this._setTimer = (/** @type {() => void} */ fn, /** @type {number} */ ms) => setTimer(fn, ms);
    this._clearTimer = (/** @type {any} */ t) => clearTimer(t);
    /** @type {{ signal: Signal, until: number }[]} in arrival order */
    this._held = [];
    this._timer = null;
  }

  get size() { return this._held.length; }

  /**
   * Keeps a signal until the next roster; false when it is refused (the
   * sender's share or the whole hold is full).
   * @param {Signal} signal
   */
  hold(signal) {
    if (this._held.length >= HOLD_TOTAL) return false;
    let mine = 0;
    for (const h of this._held) if (h.signal.from === signal.from) mine += 1;
    if (mine >= HOLD_PER_SENDER) return false;
    this._held.push({ signal, until: this._now() + HOLD_MS });
    if (this._timer == null) this._schedule();
    return true;
  }

  /**
   * The roster of the room came: the signals whose sender it lists with
   * their generation, in arrival order; the hold is emptied.
   * @param {Listed[]} members
   * @returns {Signal[]}
   */
  take(members) {
    const out = this._held
      .map((h) => h.signal)
      .filter((s) => members.some((m) => m && m.userId === s.from && m.gen === s.fromGen));
    this.clear();
    return out;
  }

  clear() {
    this._held = [];
    if (this._timer != null) this._clearTimer(this._timer);
    this._timer = null;
  }

  // One timer, for the oldest signal's end; the ones past their end go.
  _schedule() {
    const first = this._held[0];
    if (!first) return;
    this._timer = this._setTimer(() => {
      this._timer = null;
      const now = this._now();
      this._held = this._held.filter((h) => h.until > now);
      this._schedule();
    }, Math.max(0, first.until - this._now()));
  }
}
