// @ts-check
// Unread and mention counts as texts: the sidebar's mention badge, the
// page's document title, the application badge and the drawer button's dot.

/**
 * @typedef {{ id: number, lastMessageId?: number | null }} CountedRoom
 * @typedef {Map<number, number> | Record<string, number>} CountMap room id → count (or read mark)
 */

/**
 * @param {CountMap | null | undefined} map
 * @param {number} id
 * @returns {number}
 */
function valueOf(map, id) {
  if (!map) return 0;
  const v = map instanceof Map ? map.get(id) : map[String(id)];
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
}

/**
 * @param {CountMap | null | undefined} map
 * @returns {number[]}
 */
function valuesOf(map) {
  if (!map) return [];
  const list = map instanceof Map ? [...map.values()] : Object.values(map);
  return list.map(Number).filter((n) => Number.isFinite(n));
}

/**
 * The mention badge of a room: nothing for 0 or absent; otherwise its text
 * ("99+" above 99) and its accessible name, which keeps the full number.
 * @param {number | null | undefined} n
 * @returns {{ text: string, label: string } | null}
 */
export function badgeInfo(n) {
  const count = Number(n);
  if (!Number.isFinite(count) || count <= 0) return null;
  return {
    text: count > 99 ? '99+' : String(count),
    label: count + ' non lu' + (count > 1 ? 's' : '') + ' pour toi',
  };
}

/**
 * The sum of all mention counts (not capped).
 * @param {CountMap | null | undefined} mentions
 * @returns {number}
 */
export function mentionTotal(mentions) {
  return valuesOf(mentions).reduce((sum, n) => sum + n, 0);
}

/**
 * A room is unread when its last message id is above the read mark.
 * @param {CountedRoom | null | undefined} room
 * @param {CountMap | null | undefined} reads
 * @returns {boolean}
 */
export function roomUnread(room, reads) {
  return !!room && (Number(room.lastMessageId) || 0) > valueOf(reads, room.id);
}

/**
 * The document title: "(N) App" with mentions, "• App" with only unread
 * rooms (the open one included), else the application name alone.
 * @param {string} appName
 * @param {number} total the mention total
 * @param {boolean} unread some room is unread
 * @returns {string}
 */
export function documentTitle(appName, total, unread) {
  if (total > 0) return '(' + total + ') ' + appName;
  if (unread) return '• ' + appName;
  return appName;
}

/**
 * Everything the title update needs from the state at once.
 * @param {{
 *   appName: string,
 *   channels: Iterable<CountedRoom>,
 *   reads: CountMap,
 *   mentions: CountMap,
 * }} state `channels` as `S.channels.values()`
 * @returns {{ title: string, total: number, badge: number | null }}
 *   `badge`: the application badge's number, or null to clear it
 */
export function titleInfo({ appName, channels, reads, mentions }) {
  const total = mentionTotal(mentions);
  let unread = false;
  for (const room of channels) {
    if (roomUnread(room, reads)) { unread = true; break; }
  }
  return { title: documentTitle(appName, total, unread), total, badge: total > 0 ? total : null };
}

/**
 * The dot on the drawer button: some room other than the open one, of any
 * kind, is unread or has a mention count.
 * @param {{
 *   channels: Iterable<CountedRoom>,
 *   reads: CountMap,
 *   mentions: CountMap,
 *   current: number | null | undefined,
 * }} state
 * @returns {boolean}
 */
export function sideDotShown({ channels, reads, mentions, current }) {
  for (const room of channels) {
    if (room.id === current) continue;
    if (roomUnread(room, reads) || valueOf(mentions, room.id) > 0) return true;
  }
  return false;
}
