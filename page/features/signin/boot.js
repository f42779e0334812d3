// @ts-check
// Start-up: one request decides whether the member is still logged in and
// whether this device still holds the member's identity; then the client,
// the unlock form or the sign-in panel. The `ready` frame, first on every
// socket, brings the whole state and replaces what the client had.
import { api, sessionToken } from '../../core/api.js';
import { start as startLink, resetRetry, setConnected, reconnectDelay } from '../../core/link.js';
import {
  accept, isObject, isList, isMapOf, isText, isUser, isChannel, optional,
} from '../../core/shape.js';
import { endLogin } from '../../core/session.js';
import { S, openable, firstText, forgetTyping, userOf } from '../../core/state.js';
import { emit } from '../../core/events.js';
import { $, app, input, coarse, wide } from '../../ui/dom.js';
import { prefs } from '../../ui/prefs.js';
import { applyTheme, updateThemeColor } from '../../ui/theme.js';
import { updateMembersToggle } from '../../ui/drawers.js';
import { restoreIdentity, forgetKeys } from '../../crypto/vault.js';
import { addKeys, shareKeys, saveDirectory, flushBadKeys, mergeChannel } from '../../crypto/keys.js';
import { checkPins } from '../../crypto/pins.js';
import { showAuth, showUnlock, showWaiting, panelActivity, urlInvite, TEXTS } from './signin.js';
import { unconfirmedNotice } from './unconfirmed.js';

export const START_UNREACHABLE = 'Impossible de joindre le serveur. Réessaie dans un instant.';

// The start-up's attempts to reach the server: while the server cannot be
// reached they go on with the link's waits, and at once when the system is
// back online, as long as a login is saved on this device and the member
// has not signed in by hand meanwhile.
/** @type {{ timer: ReturnType<typeof setTimeout> | null, attempt: number, settled: number, failed: boolean, panelFinal: boolean } | null} */
let starting = null;

function stopStarting() {
  if (starting && starting.timer) clearTimeout(starting.timer);
  starting = null;
}

/**
 * What a start-up attempt may still do: decide what the window shows,
 * wait (a sign-in by hand is under way: its outcome decides, and the
 * start-up tries again only if it fails), or stop (the member signed in by
 * hand, or the client runs).
 * @param {NonNullable<typeof starting>} run
 * @returns {'decide' | 'wait' | 'stop'}
 */
function standing(run) {
  if (starting !== run || !app.hidden || panelActivity().settled !== run.settled) return 'stop';
  return panelActivity().acting ? 'wait' : 'decide';
}

/**
 * False when the attempt must not go on; then it stops or waits.
 * @param {NonNullable<typeof starting>} run
 */
function mayDecide(run) {
  const now = standing(run);
  if (now === 'decide') return true;
  if (now === 'wait') tryAgainLater(run);
  else if (starting === run) stopStarting();
  return false;
}

/** @param {NonNullable<typeof starting>} run */
function tryAgainLater(run) {
  if (starting !== run || !sessionToken()) {
    if (starting === run) stopStarting();
    return;
  }
  if (run.timer) clearTimeout(run.timer);
  run.timer = setTimeout(() => {
    run.timer = null;
    attempt(run);
  }, reconnectDelay(run.attempt));
  run.attempt += 1;
}

export async function boot() {
  applyTheme();
  stopStarting();
  // Painted before the server answers: the sign-in panel at once when no
  // login is saved here (the answer cannot be anything else), else the
  // panel's frame alone until the answer says which. An invitation in the
  // address is checked once, when the answer has come.
  const panelFinal = !sessionToken() && !urlInvite();
  if (panelFinal) showAuth();
  else showWaiting();
  const run = { timer: null, attempt: 0, settled: panelActivity().settled, failed: false, panelFinal };
  starting = run;
  await attempt(run);
}

/** @param {NonNullable<typeof starting>} run */
async function attempt(run) {
  let user;
  try {
    ({ user } = await api('GET', '/api/me'));
  } catch (e) {
    if (!mayDecide(run)) return;
    if (e.status === 0) {
      // A saved login is not signed out by a server that cannot be reached:
      // it waits, and enters once the server answers. Without one, the
      // sign-in panel says why nothing can be done yet.
      if (sessionToken()) showWaiting(TEXTS.retrying);
      else if (!run.failed) showAuth(START_UNREACHABLE);
      run.failed = true;
      tryAgainLater(run);
      return;
    }
    stopStarting();
    // No valid login: whatever this device kept of it goes. Without a saved
    // login the panel shown at once stays as the member may have changed it
    // meanwhile (the invitation form, typed text); only leftovers go.
    if (e.status === 401 && run.panelFinal) await forgetKeys();
    else if (e.status === 401) await endLogin();
    else if (!run.panelFinal) showAuth();
    return;
  }
  if (!mayDecide(run)) return;
  if (!isUser(user)) {
    console.error('start-up: the server named no usable account');
    stopStarting();
    showAuth();
    return;
  }
  if (location.search) history.replaceState(null, '', location.pathname + location.hash);
  const known = await restoreIdentity(user);
  if (!mayDecide(run)) return;
  stopStarting();
  if (known) startApp();
  else showUnlock(user);
}

// Back online: a start-up waiting for the server tries at once.
function startNow() {
  const run = starting;
  if (!run || !run.timer) return;
  clearTimeout(run.timer);
  run.timer = null;
  run.attempt = 0;
  attempt(run);
}

export function startApp() {
  stopStarting();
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

/** @param {any} v */
const isCount = (v) => Number.isSafeInteger(v) && v >= 0;

/**
 * Whether a `ready` frame has what the client takes from it. Lists and maps
 * that may be empty may also be absent; the member, the members and the
 * rooms may not.
 * @param {any} f
 */
export function isReady(f) {
  const keys = f.keys;
  return isUser(f.me) && isText(f.appName) && isCount(f.maxUploadBytes)
    && isList(f.users, isUser) && isList(f.channels, isChannel)
    && optional(f.reads, (v) => isMapOf(v, isCount)) && optional(f.mentions, (v) => isMapOf(v, isCount))
    && optional(f.voice, (v) => isMapOf(v, (m) => isList(m))) && optional(f.pushKey, isText)
    && optional(keys, isObject)
    // envelopes and requests are judged one by one where they are used
    && (!isObject(keys) || (optional(keys.mine, isList) && optional(keys.missing, isList)));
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
  // A frame that does not say who the member is, or whose lists are not
  // lists, changes nothing: the session goes on as it was.
  if (!accept(frame, isReady(frame))) return;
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
  S.pushKey = frame.pushKey ?? null;
  const keys = frame.keys || {};
  await addKeys(keys.mine, { quiet: true });
  if (ended()) return;
  await checkPins();
  if (ended()) return;
  saveDirectory();
  for (const id of ['channels', 'voice-channels', 'dms']) $(id).replaceChildren();
  forgetTyping();
  S.box.clear();
  // Messages sent but never confirmed when the link dropped: the server may
  // have kept them or not. Their pending copies go, but not their text.
  const unconfirmed = [...S.pending.values()];
  S.pending.clear();
  setConnected(true);
  flushBadKeys();
  // The features draw the client from the new state ("ready"), then the
  // room to open is named ("room:open").
  emit('ready', frame);
  reportActive(true);
  const room = roomToOpen();
  if (room !== undefined) emit('room:open', { channelId: room, fromReady: true });
  if (unconfirmed.length > 0) giveBackUnconfirmed(unconfirmed);
  Promise.resolve(shareKeys(keys.missing)).catch((e) => console.error('keys: sharing failed', e));
}

// The text of every unconfirmed message goes back to its own room's draft,
// after what the member has typed there, in the order sent (the composer
// puts it in place); the member is told to check what arrived before
// sending it again, and where the texts are. A room that no longer exists
// gets nothing: its text must not go to anyone else.
/** @param {any[]} unconfirmed the pending messages a `ready` frame dropped, in the order sent */
function giveBackUnconfirmed(unconfirmed) {
  const back = unconfirmed
    .filter((p) => typeof p.content === 'string' && p.content !== '' && S.channels.has(p.channelId))
    .map((p) => ({ channelId: p.channelId, content: p.content }));
  if (back.length > 0) emit('send:unconfirmed', { messages: back });
  const rooms = [...new Set(back.map((m) => m.channelId))].map((id) => S.channels.get(id));
  const text = unconfirmedNotice(unconfirmed.length, rooms, S.current, (id) => userOf(id).username, S.me && S.me.id);
  emit('notice', { text, lasting: true });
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
  window.addEventListener('online', () => {
    startNow();
    wakeUp(ctx);
  });
  window.addEventListener('focus', () => {
    reportActive();
    ctx.events.emit('wake');
  });
  window.addEventListener('blur', () => reportActive());
}
