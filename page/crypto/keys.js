// @ts-check
// Room keys: receiving and checking envelopes, sharing them with entitled
// members, the sending key of each room and its rotation.
//
// A key is accepted only when the id it was announced under is the id
// derived from the key itself, and only from an envelope bound to its room,
// its id and this account. Keys are passed on only to members this client
// itself judges entitled, whatever the server asks.
import { keyIdFor, importKey, newChannelKey, unwrapKeyRaw, wrapKey } from '/crypto.js';
import { K, vault } from './vault.js';
import { S } from '../core/state.js';
import { send } from '../core/link.js';
import { emit } from '../core/events.js';
import { current } from '../core/session.js';
import { openMessage, markReplays, quoteHeld } from './open.js';
import { keyName } from './names.js';
import { isId, isKeyRequest, isName, isObject, isText } from '../core/shape.js';

export { keyName };

export const SHARE_BATCH = 100;
const DIRECTORY_DELAY = 300;

const ownId = () => K.userId;

// Work that waited (for crypto, storage or a timer) keeps nothing and sends
// nothing once the identity it started with was forgotten or replaced: a
// logout meanwhile wins.
/** @param {import('../core/session.js').Login | null} login */
function sameLogin(login) {
  return !!login && login.alive();
}

// Rejections found while the link could not carry reports (the envelopes of
// the `ready` frame are opened before the link counts as ready); they go out
// with flushBadKeys once it does, within the same login.
/** @type {Array<{ login: any, channelId: number, keyId: string }>} */
let heldBad = [];

/** @param {typeof heldBad} list */
function reportBad(list) {
  for (const b of list) {
    if (S.connected && send({ t: 'keys:bad', channelId: b.channelId, keyId: b.keyId })) continue;
    if (S.connected) continue; // the link went down while sending: dropped
    if (!heldBad.some((x) => x.login === b.login && x.channelId === b.channelId && x.keyId === b.keyId)) heldBad.push(b);
  }
}

// Sends the rejections held back while the link was not ready, for the
// login that is open now.
export function flushBadKeys() {
  const held = heldBad;
  heldBad = [];
  reportBad(held.filter((b) => sameLogin(b.login) && !K.keys.has(keyName(b.channelId, b.keyId))));
}

// Opens, checks and stores received envelopes; reports the bad ones. Each
// item is judged alone: one that does not name a room and a key id is
// dropped without a word (there is nothing to report it by), any other that
// does not give its key is reported, and the rest of the list is taken.
/**
 * @param {any} items
 * @param {{ quiet?: boolean }} [options]
 */
export async function addKeys(items, { quiet = false } = {}) {
  if (!K.priv) return; // signed out: nothing can be opened, nothing is wrong with the envelopes
  const gen = current();
  const owner = ownId();
  const priv = K.priv;
  const bad = [];
  const changed = [];
  for (const item of Array.isArray(items) ? items : []) {
    if (!sameLogin(gen)) return; // signed out meanwhile: nothing kept, nothing reported
    if (!isObject(item) || !isId(item.channelId) || !isName(item.keyId)) continue;
    const { channelId, keyId, wrapped } = item;
    const name = keyName(channelId, keyId);
    if (K.keys.has(name)) continue;
    try {
      if (!isText(wrapped)) throw new Error('not an envelope');
      const raw = await unwrapKeyRaw(wrapped, priv, { channelId, keyId, userId: owner });
      if ((await keyIdFor(raw)) !== keyId) throw new Error('key id mismatch');
      const key = await importKey(raw);
      if (!sameLogin(gen)) return;
      K.keys.set(name, key);
      K.wrapped.set(name, wrapped);
      await vault.put(`ch:${name}`, key);
      if (!changed.includes(channelId)) changed.push(channelId);
    } catch {
      bad.push({ login: gen, channelId, keyId });
    }
  }
  if (!sameLogin(gen)) return;
  reportBad(bad);
  if (!quiet) {
    for (const id of changed) await unlockChannel(id);
  }
}

// Whether a member may receive the keys of a room.
/**
 * @param {number} userId
 * @param {number} channelId
 */
export function entitled(userId, channelId) {
  const u = S.users.get(userId);
  if (!u || u.removed || !u.publicKey) return false;
  if (userId === ownId() || (S.me && userId === S.me.id)) return false;
  const c = S.channels.get(channelId);
  if (!c) return false;
  if (c.kind !== 'dm') return true;
  const pair = dmPair(c);
  return !!pair && pair.includes(userId);
}

// The two participants of a private conversation, this user among them, or
// null when the server's list is anything else: such a conversation gets no
// key from this device, neither made nor passed on.
/** @param {any} c */
function dmPair(c) {
  const ids = [...new Set(Array.isArray(c.members) ? c.members : [])];
  return ids.length === 2 && ids.includes(ownId()) ? ids : null;
}

// Answers other members' requests for keys this device holds.
/** @param {any} items */
export async function shareKeys(items) {
  const gen = current();
  const out = [];
  for (const req of Array.isArray(items) ? items : []) {
    if (!isKeyRequest(req)) continue; // a request that names no room, key or member
    const { channelId, keyId, userId } = req;
    const own = K.wrapped.get(keyName(channelId, keyId));
    if (!own || !entitled(userId, channelId)) continue;
    try {
      const raw = await unwrapKeyRaw(own, K.priv, { channelId, keyId, userId: ownId() });
      const wrapped = await wrapKey(raw, S.users.get(userId).publicKey, { channelId, keyId, userId });
      out.push({ channelId, keyId, userId, wrapped });
    } catch {
      // unreadable here too, or the member's key is unusable: dropped
    }
  }
  for (let i = 0; i < out.length; i += SHARE_BATCH) {
    if (!sameLogin(gen) || !send({ t: 'keys:share', items: out.slice(i, i + SHARE_BATCH) })) break;
  }
}

/** @type {any} */
let dirTimer = null;

// Schedules the write of the names of members and rooms on the device.
export function saveDirectory() {
  clearTimeout(dirTimer);
  const gen = current();
  dirTimer = setTimeout(() => {
    dirTimer = null;
    if (!sameLogin(gen)) return; // logged out meanwhile: the names go with the keys
    const users = {};
    for (const u of S.users.values()) users[u.id] = u.username;
    const channels = {};
    for (const c of S.channels.values()) channels[c.id] = { name: c.name, kind: c.kind };
    Promise.resolve(vault.put('directory', { users, channels })).catch(() => {});
  }, DIRECTORY_DELAY);
}

// Rotation requests seen per room, so that a key being made while a new
// request arrives does not clear that request.
/** @type {Map<number, number>} */
const rotations = new Map();

export class OfflineError extends Error {
  constructor() { super('offline'); this.name = 'OfflineError'; }
}

/** @param {any} c */
function recipientsOf(c) {
  const ids = c.kind === 'dm'
    ? (dmPair(c) || [])
    : [...S.users.values()].filter((u) => !u.removed).map((u) => u.id);
  return [...new Set(ids)];
}

// The key to encrypt a new message of room `c` with; makes and announces a
// new one when the room has none on this device or must rotate. Called only
// from the send queue, so one key is made at a time.
/**
 * @param {any} c
 * @returns {Promise<{ keyId: string, key: CryptoKey }>}
 */
export async function channelKey(c) {
  if (c.keyId && !c.rotate) {
    const key = K.keys.get(keyName(c.id, c.keyId));
    if (key) return { keyId: c.keyId, key };
  }
  const seen = rotations.get(c.id) || 0;
  const gen = current();
  const me = ownId();
  const pub = K.pub;
  const raw = newChannelKey();
  const keyId = await keyIdFor(raw);
  const items = [];
  for (const id of recipientsOf(c)) {
    const to = id === me ? pub : S.users.get(id)?.publicKey;
    if (!to) continue;
    const wrapped = await wrapKey(raw, to, { channelId: c.id, keyId, userId: id });
    items.push({ userId: id, wrapped });
  }
  const mine = items.find((i) => i.userId === me);
  if (!mine) throw new Error('not a recipient of this room');
  if (!sameLogin(gen) || !send({ t: 'keys:new', channelId: c.id, keyId, items })) throw new OfflineError();
  const key = await importKey(raw);
  if (!sameLogin(gen)) throw new OfflineError();
  const name = keyName(c.id, keyId);
  K.keys.set(name, key);
  K.wrapped.set(name, mine.wrapped);
  await vault.put(`ch:${name}`, key);
  c.keyId = keyId;
  if ((rotations.get(c.id) || 0) === seen) c.rotate = false;
  return { keyId, key };
}

/**
 * @param {number} channelId
 * @param {string} keyId
 */
export function onKeyCurrent(channelId, keyId) {
  const c = S.channels.get(channelId);
  if (!c) return;
  c.keyId = keyId;
  c.rotate = false;
}

/** @param {any} ids */
export function onKeyRotate(ids) {
  for (const id of Array.isArray(ids) ? ids : []) {
    const c = S.channels.get(id);
    if (!c) continue;
    c.rotate = true;
    rotations.set(id, (rotations.get(id) || 0) + 1);
  }
}

// Opens again the locked messages of a room whose keys have arrived; the
// open room is drawn again ("room:redraw") when one of them opened.
/** @param {number} channelId */
export async function unlockChannel(channelId) {
  const box = S.box.get(channelId);
  if (!box) return;
  let opened = false;
  for (const m of [...box.list]) {
    if (!m.locked) continue;
    await openMessage(m);
    if (!m.locked) opened = true;
  }
  markReplays(box.list);
  quoteHeld(box.list);
  if (opened && S.current === channelId) emit('room:redraw', { channelId });
}

// The record a `channel` frame leaves: the stored fields overlaid by the
// frame's, except that a known room keeps its kind and a private
// conversation keeps its two members, since both decide who receives the
// room's keys; and the id of its last message never goes down (a room
// read up to it would turn unread again, or sort lower).
/**
 * @param {any} known
 * @param {any} incoming
 */
export function mergeChannel(known, incoming) {
  if (!known) return { ...incoming };
  const merged = { ...known, ...incoming };
  merged.kind = known.kind;
  if (known.kind === 'dm') merged.members = known.members;
  if ((known.lastMessageId || 0) > (merged.lastMessageId || 0)) merged.lastMessageId = known.lastMessageId;
  return merged;
}
