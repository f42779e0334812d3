// @ts-check
// The plan of the message list as plain data: which rows start a group,
// where the day separators go and where the one "Nouveaux" separator
// stands. The renderer turns the plan into rows and puts them in with one
// replacement.

export const GROUP_GAP = 7 * 60 * 1000;
export const NEW_MARKER_TEXT = 'Nouveaux';

/**
 * The fields of a message (stored or pending) that the plan reads.
 * @typedef {{
 *   id: number | string,
 *   userId: number,
 *   createdAt: number,
 *   reply?: unknown,
 *   pending?: boolean,
 * }} PlanMessage
 */

/**
 * @template {PlanMessage} M
 * @typedef {{ kind: 'day', label: string, ts: number }
 *   | { kind: 'new', label: string }
 *   | { kind: 'msg', message: M, previous: M | null, first: boolean, own: boolean }} PlanRow
 */

/**
 * @typedef {(a: number, b: number) => boolean} SameDay both stamps on one local day
 * @typedef {(ts: number) => string} DayLabel the day separator's text
 */

/**
 * Whether `message` continues the group of `previous`: same author, no
 * reply reference, same local day, and strictly less than seven minutes
 * after it.
 * @param {PlanMessage} message
 * @param {PlanMessage | null | undefined} previous
 * @param {SameDay} sameDay
 * @returns {boolean}
 */
export function isGrouped(message, previous, sameDay) {
  return !!previous
    && previous.userId === message.userId
    && !message.reply
    && sameDay(previous.createdAt, message.createdAt)
    && message.createdAt - previous.createdAt < GROUP_GAP;
}

/**
 * Whether a day separator stands before `message`.
 * @param {PlanMessage} message
 * @param {PlanMessage | null | undefined} previous
 * @param {SameDay} sameDay
 * @returns {boolean}
 */
export function needsDaySeparator(message, previous, sameDay) {
  return !previous || !sameDay(previous.createdAt, message.createdAt);
}

/**
 * The whole list of the open room: its loaded messages, then its pending
 * ones. `marker` is the read mark when the room was opened (0: no
 * "Nouveaux" separator); the separator stands before the first later
 * message that is neither pending nor the user's own, after that message's
 * day separator.
 * @template {PlanMessage} M
 * @param {{
 *   messages: Iterable<M>,
 *   pending?: Iterable<M>,
 *   marker: number,
 *   meId: number | null | undefined,
 *   sameDay: SameDay,
 *   dayLabel: DayLabel,
 * }} input
 * @returns {PlanRow<M>[]}
 */
export function planMessages({ messages, pending = [], marker, meId, sameDay, dayLabel }) {
  /** @type {PlanRow<M>[]} */
  const rows = [];
  /** @type {M | null} */
  let previous = null;
  let markerPlaced = false;
  const all = [...messages, ...pending];
  for (const message of all) {
    if (needsDaySeparator(message, previous, sameDay)) {
      rows.push({ kind: 'day', label: dayLabel(message.createdAt), ts: message.createdAt });
    }
    if (!markerPlaced && marker && isNewForMe(message, marker, meId)) {
      rows.push({ kind: 'new', label: NEW_MARKER_TEXT });
      markerPlaced = true;
    }
    const own = meId != null && message.userId === meId;
    rows.push({ kind: 'msg', message, previous, first: !isGrouped(message, previous, sameDay), own });
    previous = message;
  }
  return rows;
}

/**
 * @param {PlanMessage} message
 * @param {number} marker
 * @param {number | null | undefined} meId
 */
function isNewForMe(message, marker, meId) {
  return !message.pending
    && typeof message.id === 'number'
    && message.id > marker
    && message.userId !== meId;
}

/**
 * The rows to add for a message appended at the end of a room without
 * pending messages: its day separator when the day changed, then the row.
 * @template {PlanMessage} M
 * @param {M} message
 * @param {M | null | undefined} previous the message before it in the box
 * @param {{ meId: number | null | undefined, sameDay: SameDay, dayLabel: DayLabel }} ctx
 * @returns {PlanRow<M>[]}
 */
export function planAppend(message, previous, { meId, sameDay, dayLabel }) {
  /** @type {PlanRow<M>[]} */
  const rows = [];
  if (needsDaySeparator(message, previous, sameDay)) {
    rows.push({ kind: 'day', label: dayLabel(message.createdAt), ts: message.createdAt });
  }
  rows.push({
    kind: 'msg',
    message,
    previous: previous ?? null,
    first: !isGrouped(message, previous, sameDay),
    own: meId != null && message.userId === meId,
  });
  return rows;
}
