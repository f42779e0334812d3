// @ts-check
// The lifetime of one login. A login lasts from the moment this device holds
// the member's open identity until it ends, whichever way: logout, a revoked
// token, a password changed elsewhere, removal, a refused unlock or a start
// with a token the server no longer knows. Work that waits (for the network,
// storage or crypto) holds the lifetime it started in and keeps nothing once
// that one is over. Every end goes through `endLogin`: the teardowns run,
// then the keys are forgotten, then "login:end" tells the page.
import { api } from './api.js';
import { emit } from './events.js';

/**
 * @typedef {object} Login
 * @property {AbortSignal} signal aborted when the login ends
 * @property {() => boolean} alive
 */

/** @type {{ login: Login, controller: AbortController } | null} */
let open = null;
/** @type {Array<() => any>} */
const teardowns = [];
/** @type {() => any} */
let forget = () => {};

// How long a logout waits for the server before ending the login here.
export const LOGOUT_WAIT_MS = 3000;

/**
 * The current login, or null when nobody is signed in on this device.
 * @returns {Login | null}
 */
export function current() {
  return open && !open.controller.signal.aborted ? open.login : null;
}

/**
 * The current login, or a new one when none lasts (an identity was just
 * opened on this device).
 * @returns {Login}
 */
export function begin() {
  const now = current();
  if (now) return now;
  const controller = new AbortController();
  const { signal } = controller;
  const login = { signal, alive: () => !signal.aborted };
  open = { login, controller };
  return login;
}

/**
 * Registers what must be undone whenever a login ends, in registration
 * order; returns the function that removes it.
 * @param {() => any} fn
 * @returns {() => void}
 */
export function onEnd(fn) {
  teardowns.push(fn);
  return () => {
    const i = teardowns.indexOf(fn);
    if (i >= 0) teardowns.splice(i, 1);
  };
}

/**
 * The last step of every end: forgetting the keys and the token. Set by the
 * key vault.
 * @param {() => any} fn
 */
export function forgetWith(fn) {
  forget = fn;
}

/**
 * Ends the login on this device: the lifetime is over at once, every
 * teardown runs (a failure is logged and the others still run), the keys are
 * forgotten, then "login:end" goes out with the text the sign-in panel shows
 * (none: its default text).
 * @param {string} [message]
 */
export async function endLogin(message) {
  if (open) open.controller.abort();
  open = null;
  for (const fn of [...teardowns]) {
    try {
      await fn();
    } catch (e) {
      console.error('session: a teardown failed', e);
    }
  }
  await forget();
  emit('login:end', { message });
}

// Ends the login on the server; a failure is ignored, and an unreachable
// server must not keep the member logged in here: after a short wait the
// caller goes on alone.
export function logoutOnServer() {
  return Promise.race([
    api('POST', '/api/logout').catch(() => {}),
    new Promise((r) => setTimeout(r, LOGOUT_WAIT_MS)),
  ]);
}

/**
 * A logout asked for on this device: "logout" first, while the link still
 * stands (what must be said to the server goes out then), on the server,
 * then here.
 * @param {string} [message]
 */
export async function logout(message) {
  await emit('logout');
  await logoutOnServer();
  await endLogin(message);
}
