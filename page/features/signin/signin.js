// @ts-check
// The sign-in panel: login, registration with an invitation, unlock of the
// keys on this device, and the own password that replaces a provisional
// one. The password never leaves the device: only the login proof derived
// from it is sent, and the lock key derived beside it seals the identity.
import { fromPassword, newSalt, newIdentity, openIdentity } from '/crypto.js';
import { api, keepSession, refusal, failureText, SERVER_ERROR } from '../../core/api.js';
import { close as closeLink } from '../../core/link.js';
import { logout } from '../../core/session.js';
import { S } from '../../core/state.js';
import { MIN_PASSWORD, PASSWORD_TOO_SHORT } from '../../core/texts.js';
import { $, app, list, coarse, onSubmit } from '../../ui/dom.js';
import { updateThemeColor } from '../../ui/theme.js';
import { isolate } from '../../ui/bidi.js';
import { keepIdentity } from '../../crypto/vault.js';

export const FORMS = ['login-form', 'register-form', 'unlock-form', 'newpass-form'];
export const TEXTS = {
  lede: 'Connecte-toi pour rejoindre la discussion.',
  invited: 'On t’a invité. Choisis un pseudo et un mot de passe pour entrer.',
  inviteGone: 'Ce lien d’invitation n’est plus valable. Demande-en un nouveau, ou connecte-toi.',
  haveInvite: 'Colle le lien d’invitation qu’on t’a envoyé, puis choisis un pseudo et un mot de passe.',
  unlock: 'Tes messages sont chiffrés. Retape ton mot de passe pour les déverrouiller sur cet appareil, ',
  provisional: 'L’admin t’a donné un mot de passe provisoire. Choisis le tien : c’est lui qui protégera tes messages.',
  legacy: 'Ce compte date d’avant le chiffrement : demande à l’admin un mot de passe provisoire.',
  noInvite: 'Colle le lien d’invitation qu’on t’a envoyé.',
  short: PASSWORD_TOO_SHORT,
  noReset: 'Reconnecte-toi avec le mot de passe provisoire.',
  sameAsProvisional: 'Choisis un mot de passe différent du provisoire.',
  badPassword: 'Mot de passe incorrect.',
  refused: 'Pseudo ou mot de passe incorrect.',
  busy: 'Un instant…',
  noUsername: 'Indique ton pseudo.',
  chooseUsername: 'Choisis un pseudo.',
  noPassword: 'Indique ton mot de passe.',
  connecting: 'Connexion au serveur…',
  retrying: 'Impossible de joindre le serveur. Nouvel essai automatique…',
};
/** @type {any} */
let unlockUser = null;
/** @type {any} */
let resetProof = null;
// Replaced each time the panel is shown, so that a slow invitation check
// does not overwrite a later state of the panel.
let shown = new AbortController();

// What starts the client once the member is signed in and unlocked.
/** @type {() => void} */
let startApp = () => {};
/** @param {() => void} fn */
export function whenSignedIn(fn) {
  startApp = fn;
}

// Never takes the focus from a field of the same form the member is typing
// in (the panel may be shown again while it is in use).
const focusField = (/** @type {any} */ el) => {
  if (!el || coarse.matches) return;
  const active = /** @type {any} */ (document.activeElement);
  if (active && active !== el && el.form && active.form === el.form && active.matches('input, textarea')) return;
  el.focus();
};

// Form actions under way, and how many have been taken to their end (a
// member signed in, or a step remains): the start-up's own attempts give way
// to what the member does.
let acting = 0;
let settled = 0;
export const panelActivity = () => ({ acting, settled });

/** @param {string | null} id the form to show; null hides them all */
export function showForm(id) {
  for (const f of FORMS) $(f).hidden = f !== id;
}

/** @param {string} text */
function lede(text) {
  $('auth-lede').textContent = text;
}

function showPanel() {
  app.hidden = true;
  $('auth').hidden = false;
  updateThemeColor();
}

// The sign-in panel, with `message` in place of its default text. Nothing
// of an ended login stays in the page: decrypted messages, the clear text of
// unsent ones, and passwords typed but never submitted.
/** @param {string} [message] */
export async function showAuth(message) {
  shown.abort();
  const panel = new AbortController();
  shown = panel;
  closeLink();
  S.me = null;
  // Nobody is signed in: the reconnection indicator stays hidden, also
  // through the next sign-in until its link is ready.
  const conn = $('conn');
  if (conn) conn.hidden = true;
  S.box.clear();
  S.pending.clear();
  if (list) list.replaceChildren();
  showPanel();
  const code = urlInvite();
  $('invite-field').hidden = !!code;
  let form = 'login-form';
  if (message) {
    lede(message);
  } else if (code) {
    let valid = false;
    try {
      valid = (await api('GET', `/api/invite?code=${encodeURIComponent(code)}`)).valid === true;
    } catch {
      valid = false;
    }
    if (panel.signal.aborted || $('auth').hidden) return;
    lede(valid ? TEXTS.invited : TEXTS.inviteGone);
    if (valid) form = 'register-form';
  } else {
    lede(TEXTS.lede);
  }
  showForm(form);
  focusField($(form).elements.username);
}

// The panel without a form while the start-up waits for the server: the
// window is never blank, and nothing can be typed that the answer would
// make pointless. A saved login whose server cannot be reached yet waits
// the same way, saying so, until the server answers.
/** @param {string} [text] */
export function showWaiting(text = TEXTS.connecting) {
  shown.abort();
  shown = new AbortController();
  showPanel();
  lede(text);
  showForm(null);
}

/** @param {any} user */
export function showUnlock(user) {
  shown.abort();
  shown = new AbortController();
  closeLink();
  unlockUser = user;
  showPanel();
  lede(`${TEXTS.unlock}${isolate(user.username)}.`);
  const form = $('unlock-form');
  form.elements.username.value = user.username;
  showForm('unlock-form');
  focusField(form.elements.password);
}

/**
 * @param {{ user: any, identity: any }} who
 * @param {any} keys
 * @param {string} salt
 */
export async function ensureIdentity({ user, identity }, keys, salt) {
  if (identity && identity.privateKey) {
    const priv = await openIdentity(keys.lock, identity.privateKey);
    await keepIdentity(user.id, identity.publicKey, priv);
    return true;
  }
  resetProof = { user, auth: keys.auth, salt };
  lede(TEXTS.provisional);
  const form = $('newpass-form');
  form.elements.username.value = user.username;
  showForm('newpass-form');
  focusField(form.elements.password);
  return false;
}

/**
 * @param {string} username
 * @param {string} password
 */
export async function doLogin(username, password) {
  if (!username) throw refusal(TEXTS.noUsername);
  if (!password) throw refusal(TEXTS.noPassword);
  const { salt } = await api('POST', '/api/prelogin', { username });
  const keys = await fromPassword(password, salt);
  const r = await api('POST', '/api/login', { username, auth: keys.auth });
  keepSession(r.token);
  return ensureIdentity({ user: r.user, identity: r.identity }, keys, salt);
}

/**
 * @param {string} username
 * @param {string} password
 */
export async function doRegister(username, password) {
  const invite = urlInvite() || pastedInvite($('register-form').elements.invite.value);
  if (!invite) throw refusal(TEXTS.noInvite);
  if (!username) throw refusal(TEXTS.chooseUsername);
  if (password.length < MIN_PASSWORD) throw refusal(TEXTS.short);
  const salt = newSalt();
  const keys = await fromPassword(password, salt);
  const id = await newIdentity(keys.lock);
  const r = await api('POST', '/api/register', {
    invite, username, auth: keys.auth, salt, publicKey: id.publicKey, privateKey: id.privateKey,
  });
  keepSession(r.token);
  await keepIdentity(r.user.id, id.publicKey, id.priv);
  return true;
}

/**
 * @param {string} username
 * @param {string} password
 */
export async function doNewPassword(username, password) {
  void username;
  if (password.length < MIN_PASSWORD) throw refusal(TEXTS.short);
  if (!resetProof) throw refusal(TEXTS.noReset);
  const pending = resetProof;
  if (typeof pending.salt === 'string' && (await fromPassword(password, pending.salt)).auth === pending.auth) {
    throw refusal(TEXTS.sameAsProvisional);
  }
  const salt = newSalt();
  const keys = await fromPassword(password, salt);
  const id = await newIdentity(keys.lock);
  await api('POST', '/api/keys/identity', {
    auth: pending.auth, next: keys.auth, salt, publicKey: id.publicKey, privateKey: id.privateKey,
  });
  await keepIdentity(pending.user.id, id.publicKey, id.priv);
  resetProof = null;
  return true;
}

/** @param {string} password */
export async function doUnlock(password) {
  if (!password) throw refusal(TEXTS.noPassword);
  const r = await api('GET', '/api/keys/me');
  if (!r.salt) {
    // An account from before encryption: nothing to unlock here; the login
    // ends on the server and on this device.
    await logout(TEXTS.legacy);
    return false;
  }
  const keys = await fromPassword(password, r.salt);
  if (!r.privateKey) return ensureIdentity({ user: unlockUser, identity: r }, keys, r.salt);
  let priv;
  try {
    priv = await openIdentity(keys.lock, r.privateKey);
  } catch {
    throw refusal(TEXTS.badPassword);
  }
  await keepIdentity(unlockUser.id, r.publicKey, priv);
  return true;
}

export function urlInvite() {
  try {
    const code = new URLSearchParams(location.search).get('invite');
    return code || null;
  } catch {
    return null;
  }
}

/** @param {any} text */
export function pastedInvite(text) {
  const t = String(text ?? '').trim();
  const m = /[?&]invite=([A-Za-z0-9_-]+)/.exec(t);
  if (m) return m[1];
  if (/^[A-Za-z0-9_-]{10,64}$/.test(t)) return t;
  return '';
}

/**
 * @param {any} form
 * @param {(username: string, password: string) => Promise<boolean>} action
 */
export function bindAuthForm(form, action) {
  onSubmit(form, async () => {
    const username = String(form.elements.username ? form.elements.username.value : '').normalize('NFC').trim();
    const password = form.elements.password ? form.elements.password.value : '';
    let done;
    acting += 1;
    try {
      done = await action(username, password);
      settled += 1;
    } finally {
      acting -= 1;
    }
    form.reset();
    if (done !== false) {
      history.replaceState(null, '', location.pathname);
      startApp();
    }
  }, {
    busy: TEXTS.busy,
    errorText: (e) => (e && e.status === 401 ? TEXTS.refused : failureText(e, SERVER_ERROR)),
  });
}

// Binds the panel's forms and buttons.
export function bindPanel() {
  bindAuthForm($('login-form'), doLogin);
  bindAuthForm($('register-form'), doRegister);
  bindAuthForm($('unlock-form'), (_u, password) => doUnlock(password));
  bindAuthForm($('newpass-form'), doNewPassword);
  $('have-invite').addEventListener('click', () => {
    lede(TEXTS.haveInvite);
    showForm('register-form');
    const f = $('register-form').elements;
    focusField(urlInvite() ? f.username : f.invite);
  });
  $('have-account').addEventListener('click', () => {
    lede(TEXTS.lede);
    showForm('login-form');
    focusField($('login-form').elements.username);
  });
  $('unlock-logout').addEventListener('click', () => {
    logout().catch((e) => console.error('sign-in: logout failed', e));
  });
}
