// @ts-check
// The notice after a reconnection dropped messages the server never
// confirmed: check what arrived before sending again, and, when their text
// went back to rooms other than the open one, which rooms.
import { isolate } from '../../ui/bidi.js';

const ONE = 'La connexion a été coupée avant que ton message soit confirmé : vérifie qu’il est bien arrivé avant de le renvoyer.';
const SEVERAL = 'La connexion a été coupée avant que tes messages soient confirmés : vérifie qu’ils sont bien arrivés avant de les renvoyer.';

/**
 * A room as the notice names it: "#général", or "ta conversation avec
 * Léa" for a private conversation; each name isolated.
 * @param {{ kind?: string, name?: string, members?: number[] }} room
 * @param {(id: number) => string} nameOf a member's name
 * @param {number | null | undefined} meId
 */
function roomLabel(room, nameOf, meId) {
  if (room.kind === 'dm') {
    const peer = (room.members || []).find((id) => id !== meId);
    return 'ta conversation avec ' + isolate(peer === undefined ? '' : nameOf(peer));
  }
  return '#' + isolate(room.name ?? '');
}

/**
 * "a", "a et b", "a, b et c".
 * @param {string[]} parts
 */
const joinFr = (parts) => (parts.length < 2 ? parts.join('') : parts.slice(0, -1).join(', ') + ' et ' + parts[parts.length - 1]);

/**
 * @param {number} count how many messages went unconfirmed
 * @param {({ id: number, kind?: string, name?: string, members?: number[] } | undefined)[]} rooms
 *   the rooms whose draft got text back, in the order of their first message
 * @param {number | null | undefined} openId the open room
 * @param {(id: number) => string} nameOf a member's name
 * @param {number | null | undefined} meId
 * @returns {string}
 */
export function unconfirmedNotice(count, rooms, openId, nameOf, meId) {
  const first = count > 1 ? SEVERAL : ONE;
  const known = rooms.filter((r) => r !== undefined);
  const others = known.filter((r) => r.id !== openId);
  if (others.length === 0) return first;
  const here = known.length > others.length ? 'ici et ' : '';
  return `${first} Ton texte t’attend ${here}dans ${joinFr(others.map((r) => roomLabel(r, nameOf, meId)))}.`;
}
