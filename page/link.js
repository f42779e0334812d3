// The live link: one WebSocket to the chat server, reopened after a loss,
// ended on the three close codes that end the login, and the in-order
// dispatch of incoming frames (each frame's handling starts only when the
// previous one has finished, even across reconnections).
import { SERVER, api, sessionToken } from './api.js';
import { $ } from './dom.js';
import { S } from './state.js';
import { toast } from './toast.js';
import { forgetKeys } from './vault.js';
import { addKeys, shareKeys, onKeyCurrent, onKeyRotate } from './keys.js';
import { onError } from './sendqueue.js';
import { showAuth } from './signin.js';
import { onReady } from './boot.js';
import {
  onMessage, onEdit, onDelete, onReactions, onTyping, onPresence, onRead, onChannel,
  onChannelDelete, onUser, onVoice, onVoiceJoined, onVoiceSignal, onVoiceEnded,
  suspendVoice, markReadSoon,
} from './pending.js';

export const OFFLINE_TEXT = 'Pas de connexion. Réessaie dans un instant.';
export const CLOSE_TEXTS = {
  4003: 'Ton accès a été retiré.',
  4002: 'Ton mot de passe a changé sur un autre appareil. Reconnecte-toi.',
  4001: null, // the sign-in panel's default text
};
export const EXPIRED_TEXT = 'Ta session a expiré. Reconnecte-toi.';

let ws = null;
let inbox = Promise.resolve();
let retry = 0;
let retryTimer = null;
let lastActive = null;
// Bumped whenever the link is ended on purpose: a probe or a wait started
// before that must not reopen it.
let generation = 0;

// Reconnection wait for the current attempt count, in milliseconds.
export function reconnectDelay(attempt, rnd = Math.random()) {
  return Math.min(15000, 600 * 2 ** attempt) + rnd * 400;
}

// Changes whenever the link is ended on purpose (the sign-in panel, the
// unlock form, the end of a login): work started for the link before that
// compares it and stops.
export const linkGeneration = () => generation;

export function resetRetry() {
  retry = 0;
}

export function socketUrl() {
  return `${SERVER.replace(/^http/, 'ws')}/ws`;
}

export function connect() {
  clearTimeout(retryTimer);
  retryTimer = null;
  if (ws) return;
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
  const gen = generation;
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
    // Frames still waiting in the chain when the login ended on purpose
    // speak for a login that is gone: they are not handled.
    inbox = inbox
      .then(() => (gen === generation ? onServer(frame) : undefined))
      .catch((err) => console.error('link: frame handling failed', frame && frame.t, err));
  };
  sock.onclose = (ev) => onSocketClose(sock, ev.code);
}

function onSocketClose(sock, code) {
  if (sock !== ws) return;
  ws = null;
  setConnected(false);
  try {
    suspendVoice();
  } catch (e) {
    console.error('link: voice suspension failed', e);
  }
  if (Object.hasOwn(CLOSE_TEXTS, code)) {
    endLogin(CLOSE_TEXTS[code] || undefined).catch((e) => console.error('link: ending the login failed', e));
  } else {
    scheduleReconnect();
  }
}

// Every end of a login: keys and token go, then the sign-in panel.
async function endLogin(message) {
  generation += 1;
  await forgetKeys();
  showAuth(message);
}

export function scheduleReconnect() {
  clearTimeout(retryTimer);
  const wait = reconnectDelay(retry);
  retry += 1;
  const gen = generation;
  retryTimer = setTimeout(() => {
    retryTimer = null;
    probe(gen);
  }, wait);
}

async function probe(gen) {
  try {
    await api('GET', '/api/me');
  } catch (e) {
    if (gen !== generation || ws) return;
    if (e.status === 401) endLogin(EXPIRED_TEXT).catch((err) => console.error('link: ending the login failed', err));
    else scheduleReconnect();
    return;
  }
  if (gen !== generation) return;
  connect();
}

export function closeSocket() {
  generation += 1;
  clearTimeout(retryTimer);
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

export function wsSend(frame) {
  if (!ws || ws.readyState !== WebSocket.OPEN || !S.connected) return false;
  ws.send(JSON.stringify(frame));
  return true;
}

export function setConnected(on) {
  S.connected = !!on;
  const el = $('conn');
  if (el) el.hidden = !!on || !S.me;
}

export function offline() {
  toast(OFFLINE_TEXT);
}

export function wakeUp() {
  const app = $('app');
  if (!app || app.hidden || !S.me) return;
  if (!ws) {
    retry = 0;
    connect();
  }
  markReadSoon();
}

export function reportActive(force = false) {
  const on = document.visibilityState === 'visible' && document.hasFocus();
  if (on === lastActive && !force) return;
  if (wsSend({ t: 'active', on })) lastActive = on;
}

// Every frame type the server sends, with the fields its handler takes.
const HANDLERS = {
  ready: (f) => onReady(f),
  message: (f) => onMessage(f.message, f.nonce),
  'message:edit': (f) => onEdit(f.message),
  'message:delete': (f) => onDelete(f.id, f.channelId),
  reactions: (f) => onReactions(f),
  typing: (f) => onTyping(f.channelId, f.userId),
  presence: (f) => onPresence(f.userId, f.online),
  read: (f) => onRead(f.channelId, f.messageId),
  channel: (f) => onChannel(f.channel, f.createdBy),
  'channel:delete': (f) => onChannelDelete(f.id),
  user: (f) => onUser(f.user),
  voice: (f) => onVoice(f),
  'voice:joined': (f) => onVoiceJoined(f),
  'voice:signal': (f) => onVoiceSignal(f),
  'voice:ended': (f) => onVoiceEnded(f),
  keys: (f) => addKeys(f.items),
  'keys:current': (f) => onKeyCurrent(f.channelId, f.keyId),
  'keys:rotate': (f) => onKeyRotate(f.channelIds),
  'keys:missing': (f) => shareKeys(f.items),
  error: (f) => onError(f),
};

export function onServer(frame) {
  if (!frame || typeof frame !== 'object' || typeof frame.t !== 'string') return undefined;
  if (!Object.hasOwn(HANDLERS, frame.t)) return undefined;
  return HANDLERS[frame.t](frame);
}

// Platform events, bound once.
if (typeof window !== 'undefined') {
  document.addEventListener('visibilitychange', () => {
    reportActive();
    if (!document.hidden) wakeUp();
  });
  window.addEventListener('online', () => wakeUp());
  window.addEventListener('focus', () => {
    reportActive();
    markReadSoon();
  });
  window.addEventListener('blur', () => reportActive());
}
