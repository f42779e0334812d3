// @ts-check
// What a member may do to a message, the emoji offered, and where the
// reaction palette stands; no page needed.

/** The six quick reactions of the action sheet. */
export const QUICK = ['👍', '❤️', '😂', '😮', '😢', '🔥'];

/** The 24 emoji of the palette (three rows of eight). */
export const EMOJIS = [
  '👍', '❤️', '😂', '🤣', '😮', '😢', '😭', '😡',
  '🔥', '🎉', '👀', '🙏', '💯', '✅', '❌', '🤔',
  '😎', '🥲', '😅', '👏', '🫡', '💀', '🍻', '🎮',
];

export const LONG_PRESS_MS = 430;
export const PRESS_SLOP_PX = 10;
export const SUPPRESS_CLICK_MS = 700;
export const SHEET_GUARD_MS = 120;

/**
 * The actions offered on a message: nothing on a pending copy; copy only
 * when it has text; edit on the member's own; delete on the own, or on any
 * for an administrator.
 * @param {any} m
 * @param {any} me the own UserRecord
 */
export function offersFor(m, me) {
  if (!m || m.pending) return { react: false, reply: false, copy: false, edit: false, delete: false };
  const own = !!me && m.userId === me.id;
  const hasText = !m.locked && !m.invalid && typeof m.content === 'string' && m.content !== '';
  return { react: true, reply: true, copy: hasText, edit: own, delete: own || !!(me && me.isAdmin) };
}

/**
 * Where the palette stands, from the anchor's box `r`, the palette's own
 * size and the window's width: right-aligned with the anchor and at least
 * 8 px inside the window (the right bound wins), above the anchor with a
 * 6 px gap, or below it when that would start above 8 px.
 * @param {{ top: number, bottom: number, right: number }} r
 * @param {number} width
 * @param {number} height
 * @param {number} viewWidth
 */
export function placePop(r, width, height, viewWidth) {
  const left = Math.min(viewWidth - width - 8, Math.max(8, r.right - width));
  let top = r.top - height - 6;
  if (top < 8) top = r.bottom + 6;
  return { left, top };
}

/**
 * Whether a finger moved too far for a long press (strictly more than
 * 10 px from where it started).
 * @param {{ x: number, y: number }} start
 * @param {number} x
 * @param {number} y
 */
export const pressDrifted = (start, x, y) => Math.hypot(x - start.x, y - start.y) > PRESS_SLOP_PX;
