// @ts-check
// Pins of the other members' public keys. The first key seen for a member is
// pinned; a later change is announced with "pins:changed", loudly (`alerts`)
// when the user had compared codes with that member. Verification by safety
// code is recorded here too.
//
// One copy of the trust record is kept in memory per account, and every
// change to it runs on one chain, so that a check started by a `user` frame,
// the check of a `ready` frame and a confirmation in the dialog cannot undo
// each other's changes.
import { vault, trustOf } from './vault.js';
import { S } from '../core/state.js';
import { emit } from '../core/events.js';

/**
 * @typedef {{ owner: number, pins: Record<string, string>, verified: Record<string, string> }} Trust
 */

/** @type {Trust | null} the record of trust.owner, once read */
let trust = null;
/** @type {{ owner: number | null, p: Promise<Trust> } | null} */
let loading = null;
/** @type {Promise<any>} */
let chain = Promise.resolve();

function signedIn() {
  return S.me ? S.me.id : null;
}

/**
 * The trust record of the signed-in account, read once.
 * @returns {Promise<Trust>}
 */
export function loadTrust() {
  const owner = signedIn();
  if (trust && trust.owner === owner) return Promise.resolve(trust);
  if (!loading || loading.owner !== owner) {
    const p = trustOf(owner).then((t) => {
      if (signedIn() === owner) trust = t;
      return t;
    });
    loading = { owner, p };
    p.finally(() => { if (loading && loading.p === p) loading = null; });
  }
  return loading.p;
}

// Whether the signed-in account's record is in memory already.
export function trustLoaded() {
  return !!trust && trust.owner === signedIn();
}

/**
 * Runs `change(record)` on the signed-in account's trust record, after every
 * earlier change; writes the record when `change` returns true. Yields what
 * `change` returned.
 * @param {(record: Trust) => any} change
 */
export function updateTrust(change) {
  const run = chain.then(async () => {
    const record = await loadTrust();
    const changed = await change(record);
    if (changed) await vault.put('trust', record);
    return changed;
  });
  chain = run.catch(() => {});
  return run;
}

/**
 * Compares every member's public key with the trust record and pins what is
 * new. What changed goes out as "pins:changed" { changed, alerts } (member
 * names: `alerts` for members the user had verified, who are not verified
 * any more); completes once its listeners have (the last warning closed).
 */
export async function checkPins() {
  const me = signedIn();
  if (me === null || me === undefined) return;
  /** @type {string[]} */
  const alerts = [];
  /** @type {string[]} */
  const changedNames = [];
  await updateTrust((t) => {
    let changed = false;
    for (const u of S.users.values()) {
      if (!u.publicKey || u.id === me || u.removed) continue;
      const id = String(u.id);
      if (Object.hasOwn(t.verified, id) && t.verified[id] !== u.publicKey) {
        delete t.verified[id];
        alerts.push(u.username);
        changed = true;
      } else if (Object.hasOwn(t.pins, id) && t.pins[id] !== u.publicKey) {
        changedNames.push(u.username);
      }
      if (t.pins[id] !== u.publicKey) {
        t.pins[id] = u.publicKey;
        changed = true;
      }
    }
    return changed;
  });
  if (!alerts.length && !changedNames.length) return;
  await emit('pins:changed', { changed: changedNames, alerts });
}

/**
 * Whether the user confirmed the safety code for this member's current key.
 * @param {any} u
 */
export function isVerified(u) {
  if (!u || !u.publicKey) return false;
  const me = signedIn();
  if (me === null || me === undefined || !trust || trust.owner !== me) return false;
  return trust.verified[String(u.id)] === u.publicKey;
}
