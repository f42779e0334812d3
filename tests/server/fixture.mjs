// The seed group: a few members with real identities, rooms with room keys
// wrapped for their members, and messages encrypted by the seed members,
// all made with the client's own cryptography module so that the browser
// opens them exactly as it opens a real server's data.
import { randomBytes } from 'node:crypto';
import * as Q from '../../dist/crypto.js';

export const SEED = {
  members: [
    { name: 'alice', password: 'alice-secret-1', admin: true, color: 0 },
    { name: 'bruno', password: 'bruno-secret-2', color: 2 },
    { name: 'chloé', password: 'chloe-secret-3', color: 4 },
  ],
  rooms: [
    { key: 'general', kind: 'text', name: 'général', topic: 'On parle de tout ici.' },
    { key: 'projets', kind: 'text', name: 'projets', topic: '' },
    { key: 'vocal', kind: 'voice', name: 'Salon vocal', topic: '' },
    { key: 'dm', kind: 'dm', name: '', topic: '', members: ['alice', 'bruno'] },
  ],
  messages: [
    { room: 'general', from: 'alice', text: 'Bienvenue dans le groupe !' },
    { room: 'general', from: 'bruno', text: 'Salut tout le monde 👋' },
    { room: 'general', from: 'chloé', text: 'Coucou, on se voit jeudi ?' },
    { room: 'projets', from: 'bruno', text: 'Le plan est dans le dossier partagé.' },
    { room: 'dm', from: 'alice', text: 'Tu as reçu mon message ?' },
  ],
};

// The password-derived keys are the slow part (600000 rounds each), so
// they are made once per process and per password.
const derived = new Map();
function passwordKeys(password, salt) {
  const k = `${password}\u0000${salt}`;
  if (!derived.has(k)) derived.set(k, Q.fromPassword(password, salt));
  return derived.get(k);
}

// A member's salt, proof and sealed identity for a password; cached so that
// repeated seeds within one process stay fast.
const identities = new Map();
export function identityFor(password) {
  if (!identities.has(password)) {
    identities.set(password, (async () => {
      const salt = Q.newSalt();
      const keys = await passwordKeys(password, salt);
      const id = await Q.newIdentity(keys.lock);
      return { salt, auth: keys.auth, publicKey: id.publicKey, privateKey: id.privateKey, priv: id.priv };
    })());
  }
  return identities.get(password);
}

// Fresh keys for a password without caching (a provisional password, a test
// account that must not share its identity).
export async function proofFor(password, salt = Q.newSalt()) {
  const keys = await passwordKeys(password, salt);
  return { salt, auth: keys.auth, lock: keys.lock };
}

// Puts the seed group into an empty server. `random` replaces the fixed
// passwords by random ones (the demo, where nobody should know them).
// Returns what tests need to act as the seed members.
export async function applySeed(srv, { random = false, seed = SEED } = {}) {
  const members = {};
  for (const m of seed.members) {
    const password = random ? randomBytes(18).toString('base64url') : m.password;
    const ident = await identityFor(password);
    const acc = srv.addAccount({
      username: m.name, color: m.color, isAdmin: !!m.admin,
      salt: ident.salt, auth: ident.auth, publicKey: ident.publicKey, privateKey: ident.privateKey,
    });
    members[m.name] = { id: acc.id, username: m.name, password, publicKey: ident.publicKey, priv: ident.priv };
  }
  const rooms = {};
  for (const r of seed.rooms) {
    const ch = srv.addChannel({
      kind: r.kind, name: r.name, topic: r.topic, members: (r.members || []).map((n) => members[n].id),
    });
    const room = { id: ch.id, kind: r.kind, name: r.name, keyId: null, raw: null, key: null };
    if (r.kind !== 'voice') {
      room.raw = Q.newChannelKey();
      room.keyId = await Q.keyIdFor(room.raw);
      room.key = await Q.importKey(room.raw);
      ch.keyId = room.keyId;
      for (const m of Object.values(members)) {
        if (!srv.canSee(m.id, ch)) continue;
        const wrapped = await Q.wrapKey(room.raw, m.publicKey, { channelId: ch.id, keyId: room.keyId, userId: m.id });
        srv.putEnvelope(ch.id, room.keyId, m.id, wrapped);
      }
    }
    rooms[r.key] = room;
  }
  const t0 = Date.now() - seed.messages.length * 60000;
  let i = 0;
  for (const msg of seed.messages) {
    const room = rooms[msg.room];
    const author = members[msg.from];
    const enc = await Q.encryptMessage(room.key, room.keyId, { t: msg.text, r: null }, { channelId: room.id, userId: author.id });
    srv.addMessage({ channelId: room.id, userId: author.id, enc, createdAt: t0 + 60000 * i++ });
  }
  return { members, rooms };
}

// Wraps every seed room's current key for a newcomer, as a seed member's
// client would when asked: the demo uses it so that a new member reads the
// history at once.
export async function shareSeedKeys(srv, fixture, user) {
  for (const room of Object.values(fixture.rooms)) {
    if (!room.raw || !user.publicKey) continue;
    const ch = srv.state.channels.get(room.id);
    if (!srv.canSee(user.id, ch)) continue;
    const binding = { channelId: room.id, keyId: room.keyId, userId: user.id };
    const wrapped = await Q.wrapKey(room.raw, user.publicKey, binding);
    srv.putEnvelope(room.id, room.keyId, user.id, wrapped);
    srv.sendTo(user.id, { t: 'keys', items: [{ channelId: room.id, keyId: room.keyId, wrapped }] });
  }
}
