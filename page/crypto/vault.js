// @ts-check
// The user's keys: in memory for the life of the page (`K`), and on the
// device in the key vault, an IndexedDB database, so that a restart needs no
// password while the login token is valid. Everything kept is a
// non-extractable key object or holds no secret (public keys, envelopes,
// names). The trust record (pins and verifications of the other members'
// public keys) outlives a logout; everything else goes with it.
//
// Records of the store "k", each under an explicit text key:
//   "identity"            { userId, pub, priv }   own identity (priv non-extractable)
//   "trust"               { owner, pins, verified }
//   "ch:<room>:<key id>"  a room key (non-extractable AES-GCM key object)
//   "directory"           { users, channels }

import { dropSession } from '../core/api.js';
import { begin, forgetWith } from '../core/session.js';

const DB_NAME = 'ostrel-keys';
const DB_VERSION = 1;
const STORE = 'k';

// In-memory keys. `keys` and `wrapped` are keyed by "<room id>:<key id>";
// every name in `wrapped` is also in `keys`.
/**
 * @typedef {object} Keys
 * @property {number | null} userId
 * @property {string | null} pub own public key (base64)
 * @property {CryptoKey | null} priv own private key (non-extractable)
 * @property {Map<string, CryptoKey>} keys room keys
 * @property {Map<string, string>} wrapped the envelopes the room keys came in
 */

/** @type {Keys} */
export const K = {
  userId: null,
  pub: null,
  priv: null,
  keys: new Map(),
  wrapped: new Map(),
};

// Trust records made because the stored one could not be read. Writing one of
// them back would replace every stored pin and verification, so the vault
// refuses to store them.
const unreadTrust = new WeakSet();

/** @type {Promise<IDBDatabase> | null} */
let opening = null;

// Replaced whenever the open identity changes (kept or forgotten): a read of
// the device that started before must not undo the newer state.
let held = {};

function openDatabase() {
  return new Promise((resolve, reject) => {
    let req;
    try {
      req = indexedDB.open(DB_NAME, DB_VERSION);
    } catch (e) {
      reject(e);
      return;
    }
    req.onupgradeneeded = () => {
      const db = req.result;
      if (!db.objectStoreNames.contains(STORE)) db.createObjectStore(STORE);
    };
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error || new Error('key vault unavailable'));
    req.onblocked = () => reject(new Error('key vault blocked'));
  });
}

export const vault = {
  // Opens the database once per page; a failed opening is not retried.
  open() {
    if (!opening) {
      opening = openDatabase();
      opening.catch(() => {});
    }
    return opening;
  },

  // One transaction on the store. Settles when the transaction completes,
  // with the result of the request `work` returned (if any); fails when the
  // transaction fails or is aborted.
  /**
   * @param {IDBTransactionMode} mode
   * @param {(store: IDBObjectStore) => any} work
   * @returns {Promise<any>}
   */
  async run(mode, work) {
    const db = await this.open();
    return new Promise((resolve, reject) => {
      let tx;
      let req;
      try {
        tx = db.transaction(STORE, mode);
        tx.oncomplete = () => resolve(req instanceof IDBRequest ? req.result : undefined);
        tx.onabort = () => reject(tx.error || new Error('transaction aborted'));
        req = work(tx.objectStore(STORE));
      } catch (e) {
        try { tx?.abort(); } catch { /* already finished */ }
        reject(e);
      }
    });
  },

  // The record's value; undefined when absent, null when it could not be read.
  /** @param {string} key */
  async get(key) {
    try {
      return await this.run('readonly', (store) => store.get(key));
    } catch {
      return null;
    }
  },

  // Inserts or replaces a record; a failure is ignored.
  /**
   * @param {string} key
   * @param {any} value
   */
  async put(key, value) {
    if (key === 'trust' && value && typeof value === 'object' && unreadTrust.has(value)) return;
    try {
      await this.run('readwrite', (store) => store.put(value, key));
    } catch {
      /* storage unavailable: the page goes on with what it has in memory */
    }
  },

  // Removes every record but "trust", in one transaction, so that two
  // cleanups started together cannot interleave. A failure is ignored.
  async clearExceptTrust() {
    try {
      await this.run('readwrite', (store) => {
        const read = store.get('trust');
        read.onsuccess = () => {
          const trust = read.result;
          store.clear().onsuccess = () => {
            if (trust !== undefined) store.put(trust, 'trust');
          };
        };
      });
    } catch {
      /* storage unavailable */
    }
  },
};

export const clearVaultKeepingTrust = () => vault.clearExceptTrust();

// True for a trust record that stands in for one that could not be read.
/** @param {any} record */
export function trustUnread(record) {
  return !!record && typeof record === 'object' && unreadTrust.has(record);
}

// The trust record of that account: the stored one when that account wrote
// it, otherwise a fresh empty one (stored only when a writer stores it). When
// the stored record could not be read, the fresh one is never written back.
/** @param {number} userId */
export async function trustOf(userId) {
  const stored = await vault.get('trust');
  if (stored && typeof stored === 'object' && stored.owner === userId) {
    if (!stored.pins || typeof stored.pins !== 'object') stored.pins = {};
    if (!stored.verified || typeof stored.verified !== 'object') stored.verified = {};
    return stored;
  }
  const fresh = { owner: userId, pins: {}, verified: {} };
  if (stored === null) unreadTrust.add(fresh);
  return fresh;
}

function emptyKeys() {
  K.keys.clear();
  K.wrapped.clear();
}

// Makes this identity the open one, in memory at once and then on the
// device; a login lasts from then on.
/**
 * @param {number} userId
 * @param {string} pub
 * @param {CryptoKey} priv
 */
export async function keepIdentity(userId, pub, priv) {
  begin();
  held = {};
  K.userId = userId;
  K.pub = pub;
  K.priv = priv;
  emptyKeys();
  await clearVaultKeepingTrust();
  // Logged out or replaced meanwhile: the newer state owns the device.
  if (K.priv !== priv) return;
  await vault.put('identity', { userId, pub, priv });
}

// Opens the identity kept on this device if it belongs to the account the
// server reports (same id and same public key). Yields true or false.
/** @param {any} user */
export async function restoreIdentity(user) {
  if (!user) return false;
  const openInMemory = () => !!K.priv && K.userId === user.id && K.pub === user.publicKey;
  if (openInMemory()) return true;
  const seen = held;
  const rec = await vault.get('identity');
  // An identity kept or forgotten during the read is newer than the record.
  if (held !== seen) return openInMemory();
  if (!rec || typeof rec !== 'object' || !rec.priv) return false;
  if (rec.userId !== user.id || !user.publicKey || rec.pub !== user.publicKey) return false;
  if (K.userId !== rec.userId) emptyKeys();
  K.userId = rec.userId;
  K.pub = rec.pub;
  K.priv = rec.priv;
  begin();
  return true;
}

// Drops the signed-in account's keys and login token on this device; the
// trust record stays.
// Only the end of a login calls it (the session's last step).
export async function forgetKeys() {
  held = {};
  dropSession();
  K.userId = null;
  K.pub = null;
  K.priv = null;
  emptyKeys();
  await clearVaultKeepingTrust();
}

forgetWith(forgetKeys);
