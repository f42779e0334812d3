// @ts-check
// The shared client state and its small selectors. Each field is written by
// the section that owns it and read by the others.

/**
 * @typedef {object} State
 * @property {string} appName
 * @property {any} me the signed-in member as the server reports it, or null
 * @property {Map<number, any>} users
 * @property {Map<number, any>} channels
 * @property {number | null} current the open room
 * @property {Map<number, any>} box the loaded messages of each room
 * @property {Map<number, number>} reads
 * @property {Map<number, number>} mentions
 * @property {Map<number, Map<number, any>>} typing
 * @property {Map<string, any>} pending the user's messages not yet confirmed, by nonce
 * @property {any} reply
 * @property {any} editing
 * @property {string} draftBeforeEdit
 * @property {any} upload
 * @property {number} marker
 * @property {number} maxUpload
 * @property {boolean} connected the live link is ready
 * @property {Map<number, any>} voice
 * @property {string | null} pushKey
 */

/** @type {State} */
export const S = {
  appName: typeof document === 'undefined' ? 'Ostrel' : (document.title || 'Ostrel'),
  me: null,
  users: new Map(),
  channels: new Map(),
  current: null,
  box: new Map(),
  reads: new Map(),
  mentions: new Map(),
  typing: new Map(),
  pending: new Map(),
  reply: null,
  editing: null,
  draftBeforeEdit: '',
  upload: null,
  marker: 0,
  maxUpload: 10_485_760,
  connected: false,
  voice: new Map(),
  pushKey: null,
};

// Unsent composer text per room, in memory only.
export const drafts = new Map();

export const FALLBACK_USER = Object.freeze({
  username: 'Ancien membre', color: 6, isAdmin: false, online: false, removed: true, publicKey: null,
});

// Stops every typing mark's timer and forgets the marks.
export function forgetTyping() {
  for (const marks of S.typing.values()) for (const timer of marks.values()) clearTimeout(timer);
  S.typing.clear();
}

export function getBox(roomId) {
  let box = S.box.get(roomId);
  if (!box) {
    box = { list: [], hasMore: true, loaded: false, loading: false, error: false };
    S.box.set(roomId, box);
  }
  return box;
}

export const userOf = (id) => S.users.get(id) || { ...FALLBACK_USER, id };

export function findMsg(id) {
  const box = S.current == null ? null : S.box.get(S.current);
  return box ? box.list.find((m) => m.id === id) : undefined;
}

// S.pending keeps insertion order, which is the order of sending.
export const pendingFor = (roomId) => [...S.pending.values()].filter((p) => p.channelId === roomId);

export const isUnread = (room) => !!room && (room.lastMessageId || 0) > (S.reads.get(room.id) || 0);

export const isDm = (room) => !!room && room.kind === 'dm';

export function peerOf(room) {
  const meId = S.me ? S.me.id : null;
  const other = (room && room.members || []).find((id) => id !== meId);
  return other === undefined ? meId : other;
}

export function openable(roomId) {
  const room = S.channels.get(roomId);
  return !!room && room.kind !== 'voice';
}

export function firstText() {
  for (const room of S.channels.values()) if (room.kind === 'text') return room.id;
  return undefined;
}
