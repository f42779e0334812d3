// @ts-check
// The live link: one WebSocket to the chat server, reopened after a loss,
// and the in-order dispatch of incoming frames to the handlers registered
// with `on` (each frame's handling starts only when the previous one has
// finished, even across reconnections). The link knows no feature: the close
// codes that end the login end it through the session.
import { SERVER, REQUEST_LIMIT_MS, api, sessionToken } from './api.js';
import { S } from './state.js';
import { emit } from './events.js';
import { current, endLogin, onEnd } from './session.js';

export const CLOSE_TEXTS = {
  4003: 'Ton accès a été retiré.',
  4002: 'Ton mot de passe a changé sur un autre appareil. Reconnecte-toi.',
  4001: null, // the sign-in panel's default text
};
export const EXPIRED_TEXT = 'Ta session a expiré. Reconnecte-toi.';

/** @typedef {(frame: any, signal: AbortSignal) => any} FrameHandler */

/** @type {Map<string, FrameHandler[]>} */
const handlers = new Map();

/** @type {WebSocket | null} */
let ws = null;
let inbox = Promise.resolve();
let retry = 0;
/** @type {ReturnType<typeof setTimeout> | null} */
let retryTimer = null;
// The period the link is wanted, from `start` until `close`: a probe, a wait
// or a frame from an earlier period does nothing.
/** @type {AbortController} */
let period = new AbortController();
period.abort();

// Reconnection wait for the current attempt count, in milliseconds.
/**
 * @param {number} attempt
 * @param {number} [rnd]
 */
export function reconnectDelay(attempt, rnd = Math.random()) {
  return Math.min(15000, 600 * 2 ** attempt) + rnd * 400;
}

/**
 * Registers a handler for the server's frames of type `type`; several run
 * in registration order, each awaited. The handler gets the frame and the
 * signal of the link's period, aborted when the link is closed on purpose.
 * Returns the function that removes it.
 * @param {string} type
 * @param {FrameHandler} fn
 * @returns {() => void}
 */
export function on(type, fn) {
  const list = handlers.get(type) || [];
  list.push(fn);
  handlers.set(type, list);
  return () => {
    const now = handlers.get(type);
    const i = now ? now.indexOf(fn) : -1;
    if (i >= 0) now.splice(i, 1);
  };
}

export function resetRetry() {
  retry = 0;
}

export function socketUrl() {
  return `${SERVER.replace(/^http/, 'ws')}/ws`;
}

// Opens the link for the login that lasts, unless it is open already.
export function start() {
  if (period.signal.aborted) period = new AbortController();
  connect();
}

function connect() {
  if (retryTimer) clearTimeout(retryTimer);
  retryTimer = null;
  if (ws || period.signal.aborted) return;
  let sock;
  try {
    sock = new WebSocket(socketUrl(), ['ostrel', `ostrel.${sessionToken() || ''}`]);
  } catch (e) {
    // A token that cannot travel as a subprotocol, or a bad address: treat
    // it as a failed connection.
    console.error('link: cannot open the socket', e);
    ws = null;
    scheduleReconnect();
    return;
  }
  ws = sock;
  const { signal } = period;
  sock.onmessage = (ev) => {
    // A socket closed on purpose (logout, the sign-in panel) may still
    // deliver what was under way: it no longer speaks for the login.
    if (sock !== ws) return;
    let frame;
    try {
      frame = JSON.parse(ev.data);
    } catch {
      return;
    }
    // Frames still waiting in the chain when the link was closed on purpose
    // speak for a login that is gone: they are not handled.
    inbox = inbox
      .then(() => (signal.aborted ? undefined : dispatch(frame, signal)))
      .catch((err) => console.error('link: frame handling failed', frame && frame.t, err));
  };
  // A server that takes the connection but never completes the opening:
  // after the limit the socket is given up like one that failed (its close
  // event follows and schedules the next attempt).
  const opening = setTimeout(() => {
    if (sock === ws && sock.readyState === WebSocket.CONNECTING) sock.close();
  }, REQUEST_LIMIT_MS);
  sock.onopen = () => clearTimeout(opening);
  sock.onclose = (ev) => {
    clearTimeout(opening);
    onSocketClose(sock, ev.code);
  };
}

/**
 * Hands one frame to its handlers, one after the other.
 * @param {any} frame
 * @param {AbortSignal} signal
 */
export async function dispatch(frame, signal) {
  if (!frame || typeof frame !== 'object' || typeof frame.t !== 'string') return;
  for (const fn of [...(handlers.get(frame.t) || [])]) {
    if (signal.aborted) return;
    try {
      await fn(frame, signal);
    } catch (err) {
      console.error('link: frame handling failed', frame.t, err);
    }
  }
}

/**
 * @param {WebSocket} sock
 * @param {number} code
 */
function onSocketClose(sock, code) {
  if (sock !== ws) return;
  ws = null;
  setConnected(false);
  if (Object.hasOwn(CLOSE_TEXTS, code)) {
    endLogin(CLOSE_TEXTS[/** @type {4001|4002|4003} */ (code)] || undefined)
      .catch((e) => console.error('link: ending the login failed', e));
  } else {
    scheduleReconnect();
  }
}

function scheduleReconnect() {
  if (retryTimer) clearTimeout(retryTimer);
  const wait = reconnectDelay(retry);
  retry += 1;
  const { signal } = period;
  retryTimer = setTimeout(() => {
    retryTimer = null;
    probe(signal);
  }, wait);
}

/** @param {AbortSignal} signal */
async function probe(signal) {
  try {
    await api('GET', '/api/me');
  } catch (e) {
    if (signal.aborted || ws) return;
    if (e.status === 401) endLogin(EXPIRED_TEXT).catch((err) => console.error('link: ending the login failed', err));
    else scheduleReconnect();
    return;
  }
  if (signal.aborted) return;
  connect();
}

// Reconnects at once when the link is wanted but down (the window came
// back, the network returned).
export function wake() {
  if (ws || period.signal.aborted) return;
  retry = 0;
  connect();
}

// Ends the link on purpose: nothing reopens it until the next `start`.
export function close() {
  period.abort();
  if (retryTimer) clearTimeout(retryTimer);
  retryTimer = null;
  if (ws) {
    const sock = ws;
    ws = null;
    try {
      sock.close();
    } catch {
      // already closing
    }
  }
  setConnected(false);
}

/**
 * Sends a frame; false when the live link is not ready.
 * @param {object} frame
 * @returns {boolean}
 */
export function send(frame) {
  if (!ws || ws.readyState !== WebSocket.OPEN || !S.connected) return false;
  ws.send(JSON.stringify(frame));
  return true;
}

/**
 * Whether the link is ready (a `ready` frame was taken). "link:up" goes out
 * when it becomes ready, "link:down" when it stops being ready while a login
 * lasts.
 * @param {boolean} on
 */
export function setConnected(on) {
  const was = S.connected;
  S.connected = !!on;
  if (on && !was) emit('link:up');
  else if (!on && was && current()) emit('link:down');
}

// The link belongs to the login: it closes first when the login ends.
onEnd(close);
