// @ts-check
// New messages from other members raise a desktop notification, and, while
// the window lacks the focus, ask for the user's attention and remember the
// room, which opens when the window gets the focus again. The mode is a
// preference of this device, chosen in the settings dialog.
import { T } from '../../core/api.js';
import { S, userOf } from '../../core/state.js';
import { PLATFORM_TEXTS } from '../../core/platform.js';
import { prefs } from '../../ui/prefs.js';
import { $ } from '../../ui/dom.js';
import { notifMode, shouldNotify, notifTitle, notifBody } from '../../ui/notify-text.js';
import { memberLookup } from '../../ui/markup.js';

const PREF = 'notif';
const HINT_OFF = 'Tu ne reçois aucune notification sur cet appareil.';
const HINT_ON = PLATFORM_TEXTS.notifHint;

/** @type {number | null} the room of the last notification raised while the window lacked the focus */
let notifiedChannel = null;

/** @returns {string | null} the stored mode as written, null when none */
const storedMode = () => prefs.get(PREF, null);

// A hidden or minimized window is never focused.
const focused = () => document.hasFocus() && !document.hidden;

/**
 * The native notification and the attention request for one message.
 * @param {any} m the opened message
 */
export function notifyDesktop(m) {
  if (!T) return;
  const isFocused = focused();
  if (isFocused && m.channelId === S.current) return;
  const room = S.channels.get(m.channelId);
  const title = notifTitle(userOf(m.userId).username, room);
  const body = notifBody(m, memberLookup(S.users.values()));
  // Nothing waits for the desktop, and its failures stay there.
  try {
    // One per room: the room's next one takes its place.
    Promise.resolve(T.notification.sendNotification({ title, body, id: m.channelId })).catch(() => {});
  } catch {
    // no notifications on this desktop
  }
  if (isFocused) return;
  notifiedChannel = m.channelId;
  try {
    Promise.resolve(T.window.requestUserAttention('informational')).catch(() => {});
  } catch {
    // no attention request on this desktop
  }
}

/**
 * The decision for one new message from someone else.
 * @param {any} m the opened message
 * @param {boolean} mention a private conversation, or the text names the user
 */
export function notify(m, mention) {
  if (!m || (S.me && m.userId === S.me.id)) return;
  if (!shouldNotify(storedMode(), mention)) return;
  notifyDesktop(m);
}

// The settings block: the stored mode (an unknown value selects nothing),
// its hint, and the browser-only buttons kept hidden.
export function renderNotifState() {
  const select = $('notif-mode');
  if (!select) return;
  const stored = storedMode();
  select.value = stored === null ? 'mentions' : stored;
  for (const id of ['notif-allow', 'notif-test']) {
    const el = $(id);
    if (el) el.hidden = true;
  }
  $('notif-hint').textContent = notifMode(stored) === 'off' ? HINT_OFF : HINT_ON;
}

// In the program there is no push subscription to refresh.
export function syncPush() {
  renderNotifState();
}

function onModeChange() {
  // A write that fails leaves the stored mode, and the select goes back to it.
  prefs.set(PREF, $('notif-mode').value);
  renderNotifState();
  syncPush();
}

/**
 * The window got the focus: the remembered room, if it still exists, is the
 * one to open; it is forgotten either way.
 * @returns {number | null}
 */
export function takeNotifiedChannel() {
  const id = notifiedChannel;
  notifiedChannel = null;
  return id !== null && S.channels.has(id) ? id : null;
}

/**
 * A click on a room's notification (the desktop has brought the window
 * forward): that room opens, and the focus that comes with the click opens
 * no other.
 * @param {unknown} channelId
 * @returns {number | null} the room to open, if it still exists
 */
export function clickedChannel(channelId) {
  notifiedChannel = null;
  return typeof channelId === 'number' && S.channels.has(channelId) ? channelId : null;
}

export function forgetNotifiedChannel() {
  notifiedChannel = null;
}

export function bindModeSelect() {
  const select = $('notif-mode');
  if (select) select.addEventListener('change', onModeChange);
}
