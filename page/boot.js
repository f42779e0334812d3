// Start-up: one request decides whether the member is still logged in and
// whether this device still holds the member's identity; then the client,
// the unlock form or the sign-in panel. The `ready` frame, first on every
// socket, brings the whole state and replaces what the client had.
import { api } from './api.js';
import { $, app, input, coarse, wide } from './dom.js';
import { S, openable, firstText } from './state.js';
import { prefs } from './prefs.js';
import { applyTheme, updateThemeColor } from './theme.js';
import { updateMembersToggle } from './drawers.js';
import { restoreIdentity, forgetKeys } from './vault.js';
import { addKeys, shareKeys, saveDirectory, flushBadKeys, mergeChannel } from './keys.js';
import { checkPins } from './pins.js';
import { connect, setConnected, resetRetry, reportActive, linkGeneration } from './link.js';
import { showAuth, showUnlock } from './signin.js';
import {
  renderMe, renderMembers, setupAdmin, openChannel, resumeVoice, syncPush,
} from './pending.js';

export const START_UNREACHABLE = 'Impossible de joindre le serveur. Réessaie dans un instant.';

export async function boot() {
  applyTheme();
  let user;
  try {
    ({ user } = await api('GET', '/api/me'));
  } catch (e) {
    if (e.status === 0) {
      showAuth(START_UNREACHABLE);
    } else {
      // No valid login: whatever this device kept of it goes.
      if (e.status === 401) await forgetKeys();
      showAuth();
    }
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
  connect();
}

const numberKeys = (obj) => new Map(Object.entries(obj || {}).map(([k, v]) => [Number(k), v]));

// The room to open after a `ready` frame.
export function roomToOpen() {
  const m = /^#c(\d+)$/.exec(location.hash);
  const candidates = [m ? Number(m[1]) : null, S.current, Number(prefs.get('channel', 0))];
  const found = candidates.find((id) => id !== null && id !== undefined && openable(id));
  return found !== undefined ? found : firstText();
}

export async function onReady(frame) {
  // The link ended on purpose while this frame waited (a logout, the end of
  // the login): the rest no longer applies.
  const gen = linkGeneration();
  const ended = () => gen !== linkGeneration();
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
  S.users = new Map(frame.users.map((u) => [u.id, u]));
  // A room already known keeps its kind, and a private conversation its two
  // members, whatever a later `ready` says: both decide who receives the
  // room's keys. Everything else, the rotation flag included, is replaced.
  S.channels = new Map(frame.channels.map((c) => {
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
  renderMe();
  renderMembers();
  setupAdmin();
  reportActive(true);
  const room = roomToOpen();
  if (room !== undefined) openChannel(room, true);
  resumeVoice();
  syncPush();
  Promise.resolve(shareKeys(keys.missing)).catch((e) => console.error('keys: sharing failed', e));
}
