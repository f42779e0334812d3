// @ts-check
// The plan of the message list as plain data: which rows start a group,
// where the day separators go and where the one "Nouveaux" separator
// stands. Every row has a key that names it from one plan to the next (a
// message by its id, a separator by the message it stands before), so the
// list can keep the rows whose plan did not change.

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
 * @typedef {{ kind: 'day', key: string, label: string, ts: number }
 *   | { kind: 'new', key: string, label: string }
 *   | { kind: 'msg', key: string, message: M, previous: M | null, first: boolean, own: boolean }} PlanRow
 */

/**
 * The keys of a message's row and of the separators before it.
 * @param {PlanMessage} message
 */
const rowKey = (message) => `m${message.id}`;
/** @param {PlanMessage} message */
const dayKey = (message) => `d${message.id}`;
/** @param {PlanMessage} message */
const newKey = (message) => `n${message.id}`;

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
      rows.push({ kind: 'day', key: dayKey(message), label: dayLabel(message.createdAt), ts: message.createdAt });
    }
    if (!markerPlaced && marker && isNewForMe(message, marker, meId)) {
      rows.push({ kind: 'new', key: newKey(message), label: NEW_MARKER_TEXT });
      markerPlaced = true;
    }
    const own = meId != null && message.userId === meId;
    rows.push({ kind: 'msg', key: rowKey(message), message, previous, first: !isGrouped(message, previous, sameDay), own });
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
 * Where the drawn part of a plan begins when only the messages from
 * `floorId` on are drawn (the rest follows later): the index of the first
 * row of the first message whose id is at least `floorId` (pending copies
 * count as newer than any), its separators included; `rows.length` when no
 * message qualifies; 0 without a floor.
 * @template {PlanMessage} M
 * @param {PlanRow<M>[]} rows
 * @param {number | null} floorId
 * @returns {number}
 */
export function floorIndex(rows, floorId) {
  if (floorId === null) return 0;
  let i = rows.findIndex((r) => r.kind === 'msg'
    && (r.message.pending || typeof r.message.id !== 'number' || r.message.id >= floorId));
  if (i < 0) return rows.length;
  while (i > 0 && rows[i - 1].kind !== 'msg') i--;
  return i;
}
