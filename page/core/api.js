// @ts-check
// Requests to the chat server and the login token. The page is served from
// the program's own files, so every request goes to another origin, the
// chat server named at build time; the login travels as a bearer token kept
// in local storage, never as a cookie.
import { SERVER, AUTOSTART_AT_FIRST_RUN } from '/config.js';
import { UNREACHABLE, SERVER_ERROR } from './texts.js';

export { SERVER };
// Whether the program switches start at login on by itself at its first
// run (a build setting: release builds do, the local demo's do not).
export { AUTOSTART_AT_FIRST_RUN };
export const SESSION_KEY = 'ostrel-session';
// The shell's native bridge object, when the page runs inside the program.
/** @type {any} */
export const T = (typeof window !== 'undefined' && /** @type {any} */ (window).ostrelNative) || null;

// How long a request may take, answer read included, before it counts as a
// server that cannot be reached.
export const REQUEST_LIMIT_MS = 15000;

export { UNREACHABLE, SERVER_ERROR };

// A failed request: `message` is the French text shown to the member,
// `status` the HTTP status (0 when no answer came).
export class RequestError extends Error {
  /**
   * @param {string} message
   * @param {number} status
   */
  constructor(message, status) {
    super(message);
    this.name = 'RequestError';
    this.status = status;
  }
}

/**
 * A failure of the page's own checks, whose French `message` is meant for
 * the member.
 * @param {string} message
 * @param {number} [status]
 */
export function refusal(message, status = 0) {
  return Object.assign(new Error(message), { status, forMember: true });
}

/**
 * The text a failure shows the member: a request's own text or a refusal's;
 * anything else (the web engine's cryptography or storage, an answer the page
 * cannot use) has an English message meant for developers, and reads
 * `fallback` instead.
 * @param {any} e
 * @param {string} fallback
 */
export function failureText(e, fallback) {
  return e instanceof RequestError || (e && e.forMember === true) ? e.message : fallback;
}

export function sessionToken() {
  try {
    return localStorage.getItem(SESSION_KEY) || null;
  } catch {
    return null;
  }
}

/** @param {string} token */
export function keepSession(token) {
  if (!token) return;
  try {
    localStorage.setItem(SESSION_KEY, String(token));
  } catch {
    // storage unavailable: the login lasts as long as the page
  }
}

export function dropSession() {
  try {
    localStorage.removeItem(SESSION_KEY);
  } catch {
    // storage unavailable
  }
}

// The header that carries the login; none at all without a token.
export function authHeaders() {
  const token = sessionToken();
  return token ? { authorization: `Bearer ${token}` } : {};
}

// One JSON request. Resolves with the answer's object; rejects with a
// RequestError. The body is read whatever the status. A server that accepts
// the connection but does not answer within the limit counts as one that
// cannot be reached.
/**
 * @param {string} method
 * @param {string} url
 * @param {any} [body]
 * @returns {Promise<any>}
 */
export async function api(method, url, body) {
  /** @type {Record<string, string>} */
  const headers = {};
  const hasBody = body !== undefined && body !== null;
  if (hasBody) headers['content-type'] = 'application/json';
  Object.assign(headers, authHeaders());
  const limit = new AbortController();
  const timer = setTimeout(() => limit.abort(), REQUEST_LIMIT_MS);
  let res;
  let text;
  try {
    res = await fetch(SERVER + url, {
      method,
      credentials: 'omit',
      headers,
      body: hasBody ? JSON.stringify(body) : undefined,
      signal: limit.signal,
    });
  } catch {
    clearTimeout(timer);
    throw new RequestError(UNREACHABLE, 0);
  }
  try {
    text = await res.text();
  } catch {
    // The answer stopped half-way: unreadable like an empty one, unless
    // the time ran out.
    if (limit.signal.aborted) throw new RequestError(UNREACHABLE, 0);
    text = '';
  } finally {
    clearTimeout(timer);
  }
  let data = {};
  try {
    const parsed = text ? JSON.parse(text) : {};
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) data = parsed;
  } catch {
    data = {};
  }
  if (res.status < 200 || res.status > 299) {
    const text = typeof data.error === 'string' && data.error ? data.error : SERVER_ERROR;
    throw new RequestError(text, res.status);
  }
  return data;
}
