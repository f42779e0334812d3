// The sign-in panel: login, registration with an invitation, unlock of the
// keys on this device, and the own password that replaces a provisional
// one. The password never leaves the device: only the login proof derived
// from it is sent, and the lock key derived beside it seals the identity.
import { fromPassword, newSalt, newIdentity, openIdentity } from '/crypto.js';
import { api, keepSession } from './api.js';
import { $, app, list, coarse, onSubmit } from './dom.js';
import { S } from './state.js';
import { updateThemeColor } from './theme.js';
import { keepIdentity, forgetKeys } from './vault.js';
import { closeSocket, setConnected } from './link.js';
import { startApp } from './boot.js';
import { cleanupVoice, dropAttachments } from './pending.js';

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
  short: 'Le mot de passe doit faire au moins 8 caractères.',
  noReset: 'Reconnecte-toi avec le mot de passe provisoire.',
  sameAsProvisional: 'Choisis un mot de passe différent du provisoire.',
  badPassword: 'Mot de passe incorrect.',
  refused: 'Pseudo ou mot de passe incorrect.',
  busy: 'Un instant…',
};
const MIN_PASSWORD = 8;
// How long a logout waits for the server before ending the login here.
export const LOGOUT_WAIT_MS = 3000;

// Ends the login on the server; a failure is ignored, and an unreachable
// server must not keep the member logged in here: after a short wait the
// caller goes on alone.
export function logoutOnServer() {
  return Promise.race([
    api('POST', '/api/logout').catch(() => {}),
    new Promise((r) => setTimeout(r, LOGOUT_WAIT_MS)),
  ]);
}

let unlockUser = null;
let resetProof = null;
// Bumped each time the panel is shown, so that a slow invitation check does
// not overwrite a later state of the panel.
let panelGen = 0;

const focusField = (el) => {
  if (el && !coarse.matches) el.focus();
};

export function showForm(id) {
  for (const f of FORMS) $(f).hidden = f !== id;
}

function lede(text) {
  $('auth-lede').textContent = text;
}

function showPanel() {
  app.hidden = true;
  $('auth').hidden = false;
  updateThemeColor();
}

export async function showAuth(message) {
  const gen = ++panelGen;
  closeSocket();
  try {
    cleanupVoice();
  } catch (e) {
    console.error('sign-in: voice clean-up failed', e);
  }
  S.me = null;
  // Nobody is signed in: the reconnection indicator stays hidden, also
  // through the next sign-in until its link is ready.
  setConnected(false);
  // Nothing of the ended login stays in the page: decrypted messages, the
  // clear text of unsent ones, and passwords typed but never submitted.
  S.box.clear();
  S.pending.clear();
  $('password-form')?.reset();
  if (list) list.replaceChildren();
  try {
    dropAttachments();
  } catch (e) {
    console.error('sign-in: attachment clean-up failed', e);
  }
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
    if (gen !== panelGen || $('auth').hidden) return;
    lede(valid ? TEXTS.invited : TEXTS.inviteGone);
    if (valid) form = 'register-form';
  } else {
    lede(TEXTS.lede);
  }
  showForm(form);
  focusField($(form).elements.username);
}

export function showUnlock(user) {
  panelGen += 1;
  closeSocket();
  unlockUser = user;
  showPanel();
  lede(`${TEXTS.unlock}${user.username}.`);
  const form = $('unlock-form');
  form.elements.username.value = user.username;
  showForm('unlock-form');
  focusField(form.elements.password);
}

function failure(message, status = 0) {
  return Object.assign(new Error(message), { status });
}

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

export async function doLogin(username, password) {
  const { salt } = await api('POST', '/api/prelogin', { username });
  const keys = await fromPassword(password, salt);
  const r = await api('POST', '/api/login', { username, auth: keys.auth });
  keepSession(r.token);
  return ensureIdentity({ user: r.user, identity: r.identity }, keys, salt);
}

export async function doRegister(username, password) {
  const invite = urlInvite() || pastedInvite($('register-form').elements.invite.value);
  if (!invite) throw failure(TEXTS.noInvite);
  if (password.length < MIN_PASSWORD) throw failure(TEXTS.short);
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

export async function doNewPassword(username, password) {
  void username;
  if (password.length < MIN_PASSWORD) throw failure(TEXTS.short);
  if (!resetProof) throw failure(TEXTS.noReset);
  const pending = resetProof;
  if (typeof pending.salt === 'string' && (await fromPassword(password, pending.salt)).auth === pending.auth) {
    throw failure(TEXTS.sameAsProvisional);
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

export async function doUnlock(password) {
  const r = await api('GET', '/api/keys/me');
  if (!r.salt) {
    // An account from before encryption: nothing to unlock here; the login
    // ends on the server and on this device.
    await logoutOnServer();
    await forgetKeys();
    showAuth(TEXTS.legacy);
    return false;
  }
  const keys = await fromPassword(password, r.salt);
  if (!r.privateKey) return ensureIdentity({ user: unlockUser, identity: r }, keys, r.salt);
  let priv;
  try {
    priv = await openIdentity(keys.lock, r.privateKey);
  } catch {
    throw failure(TEXTS.badPassword);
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

export function pastedInvite(text) {
  const t = String(text ?? '').trim();
  const m = /[?&]invite=([A-Za-z0-9_-]+)/.exec(t);
  if (m) return m[1];
  if (/^[A-Za-z0-9_-]{10,64}$/.test(t)) return t;
  return '';
}

export function bindAuthForm(form, action) {
  onSubmit(form, async () => {
    const username = String(form.elements.username ? form.elements.username.value : '').normalize('NFC').trim();
    const password = form.elements.password ? form.elements.password.value : '';
    const done = await action(username, password);
    form.reset();
    if (done !== false) {
      history.replaceState(null, '', location.pathname);
      startApp();
    }
  }, {
    busy: TEXTS.busy,
    errorText: (e) => (e && e.status === 401 ? TEXTS.refused : (e && e.message) || TEXTS.refused),
  });
}

async function logoutFromUnlock() {
  await logoutOnServer();
  await forgetKeys();
  showAuth();
}

if (typeof document !== 'undefined' && $('auth')) {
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
    logoutFromUnlock().catch((e) => console.error('sign-in: logout failed', e));
  });
}
