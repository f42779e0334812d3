// @ts-check
// Start-up: one request decides whether the member is still logged in and
// whether this device still holds the member's identity; then the client,
// the unlock form or the sign-in panel. The `ready` frame, first on every
// socket, brings the whole state and replaces what the client had.
import { api } from '../../core/api.js';
import { start as startLink, resetRetry, setConnected } from '../../core/link.js';
import { endLogin } from '../../core/session.js';
import { S, openable, firstText } from '../../core/state.js';
import { emit } from '../../core/events.js';
import { $, app, input, coarse, wide } from '../../ui/dom.js';
import { prefs } from '../../ui/prefs.js';
import { applyTheme, updateThemeColor } from '../../ui/theme.js';
import { updateMembersToggle } from '../../ui/drawers.js';
import { restoreIdentity } from '../../crypto/vault.js';
import { addKeys, shareKeys, saveDirectory, flushBadKeys, mergeChannel } from '../../crypto/keys.js';
import { checkPins } from '../../crypto/pins.js';
import { showAuth, showUnlock } from './signin.js';

export const START_UNREACHABLE = 'Impossible de joindre le serveur. Réessaie dans un instant.';

export async function boot() {
  applyTheme();
  let user;
  try {
    ({ user } = await api('GET', '/api/me'));
  } catch (e) {
    if (e.status === 0) showAuth(START_UNREACHABLE);
    // No valid login: whatever this device kept of it goes.
    else if (e.status === 401) await endLogin();
    else showAuth();
    return;
  }
  if (location.search) history.replaceState(null, '', location.pathname + location.hash);
  if (await restoreIdentity(user)) startApp();
  else showUnlock(user);
}

export function startApp() {
  $('auth').hidden = true;
  app.hidden = false;
  if (wide.matches && prefs.get('members', '1') === '0') app.classList.add('members-hidden');
  updateMembersToggle();
  if (input) input.setAttribute('enterkeyhint', coarse.matches ? 'enter' : 'send');
  updateThemeColor();
  startLink();
}

/** @param {any} obj */
const numberKeys = (obj) => new Map(Object.entries(obj || {}).map(([k, v]) => [Number(k), v]));

// The room to open after a `ready` frame.
export function roomToOpen() {
  const m = /^#c(\d+)$/.exec(location.hash);
  const candidates = [m ? Number(m[1]) : null, S.current, Number(prefs.get('channel', 0))];
  const found = candidates.find((id) => id !== null && id !== undefined && openable(id));
  return found !== undefined ? found : firstText();
}

/**
 * Takes a `ready` frame into the client; "ready" goes out once it is, with
 * the room to open. `signal` is aborted when the link was ended on purpose
 * (a logout, the end of the login) while the frame waited: the rest no
 * longer applies then.
 * @param {any} frame
 * @param {AbortSignal} signal
 */
export async function onReady(frame, signal) {
  const ended = () => signal.aborted;
  const known = await restoreIdentity(frame.me);
  if (ended()) return;
  if (!known) {
    showUnlock(frame.me);
    return;
  }
  resetRetry();
  S.appName = frame.appName;
  S.me = frame.me;
  S.maxUpload = frame.maxUploadBytes;
  S.users = new Map(frame.users.map((/** @type {any} */ u) => [u.id, u]));
  // A room already known keeps its kind, and a private conversation its two
  // members, whatever a later `ready` says: both decide who receives the
  // room's keys. Everything else, the rotation flag included, is replaced.
  S.channels = new Map(frame.channels.map((/** @type {any} */ c) => {
    const known = S.channels.get(c.id);
    return [c.id, mergeChannel(known && { kind: known.kind, members: known.members }, c)];
  }));
  S.reads = numberKeys(frame.reads);
  S.mentions = numberKeys(frame.mentions);
  S.voice = numberKeys(frame.voice);
  S.pushKey = frame.pushKey;
  const keys = frame.keys || {};
  await addKeys(keys.mine, { quiet: true });
  if (ended()) return;
  await checkPins();
  if (ended()) return;
  saveDirectory();
  for (const id of ['channels', 'voice-channels', 'dms']) $(id).replaceChildren();
  for (const marks of S.typing.values()) for (const timer of marks.values()) clearTimeout(timer);
  S.typing.clear();
  S.box.clear();
  S.pending.clear();
  setConnected(true);
  flushBadKeys();
  // The features draw the client from the new state ("ready"), then the
  // room to open is named ("room:open").
  emit('ready', frame);
  reportActive(true);
  const room = roomToOpen();
  if (room !== undefined) emit('room:open', { channelId: room, fromReady: true });
  Promise.resolve(shareKeys(keys.missing)).catch((e) => console.error('keys: sharing failed', e));
}

/** @type {boolean | null} */
let lastActive = null;

// Tells the server whether the member is looking at the window.
/**
 * @param {import('../../core/ctx.js').Ctx['link']} link
 * @param {boolean} [force]
 */
function reportWith(link, force = false) {
  const on = document.visibilityState === 'visible' && document.hasFocus();
  if (on === lastActive && !force) return;
  if (link.send({ t: 'active', on })) lastActive = on;
}
/** @type {(force?: boolean) => void} */
let reportActive = () => {};

/**
 * The window came back (visible, focused, online): the link reopens at once
 * when it is down, and "wake" goes out.
 * @param {import('../../core/ctx.js').Ctx} ctx
 */
function wakeUp(ctx) {
  const el = $('app');
  if (!el || el.hidden || !S.me) return;
  ctx.link.wake();
  ctx.events.emit('wake');
}

/**
 * Platform events of the session, bound once.
 * @param {import('../../core/ctx.js').Ctx} ctx
 */
export function bindActivity(ctx) {
  reportActive = (force) => reportWith(ctx.link, force);
  document.addEventListener('visibilitychange', () => {
    reportActive();
    if (!document.hidden) wakeUp(ctx);
  });
  window.addEventListener('online', () => wakeUp(ctx));
  window.addEventListener('focus', () => {
    reportActive();
    ctx.events.emit('wake');
  });
  window.addEventListener('blur', () => reportActive());
}
