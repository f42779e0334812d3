// @ts-check
// Password change and logout, from the settings dialog. A password change
// gives the member a new identity and seals every held room key again for
// it, all on the device; logout ends the login on the server and removes
// the token and every key here except the trust record.
import { fromPassword, newSalt, newIdentity, openIdentity, unwrapKeyRaw, wrapKey } from '/crypto.js';
import { api, refusal, failureText } from '../../core/api.js';
import { S } from '../../core/state.js';
import { current, logout } from '../../core/session.js';
import { MIN_PASSWORD, PASSWORD_TOO_SHORT, SERVER_ERROR } from '../../core/texts.js';
import { $, onSubmit } from '../../ui/dom.js';
import { toast } from '../../ui/toast.js';
import { K, keepIdentity } from '../../crypto/vault.js';
import { addKeys } from '../../crypto/keys.js';

export const TEXTS = {
  short: PASSWORD_TOO_SHORT,
  wrongCurrent: 'Le mot de passe actuel ne correspond pas.',
  noCurrent: 'Indique ton mot de passe actuel.',
  changed: 'Mot de passe changé. Tes autres appareils sont déconnectés.',
};

// Every held room key, sealed again for a new public key. The map is walked
// live: a key that arrives while this runs is sealed again too.
/** @param {string} newPub */
export async function resealKeys(newPub) {
  const out = [];
  for (const [name, envelope] of K.wrapped) {
    const at = name.indexOf(':');
    const channelId = Number(name.slice(0, at));
    const keyId = name.slice(at + 1);
    const binding = { channelId, keyId, userId: K.userId };
    try {
      const raw = await unwrapKeyRaw(envelope, K.priv, binding);
      out.push({ channelId, keyId, wrapped: await wrapKey(raw, newPub, binding) });
    } catch {
      // unreadable here: another member sends it again
    }
  }
  return out;
}

// Resolves with false when the login ended while the change ran: nothing
// is kept on the device then.
/**
 * @param {string} currentPassword
 * @param {string} next
 */
export async function changePassword(currentPassword, next) {
  if (next.length < MIN_PASSWORD) throw refusal(TEXTS.short);
  if (!currentPassword) throw refusal(TEXTS.noCurrent);
  const login = current();
  const { salt } = await api('POST', '/api/prelogin', { username: S.me.username });
  const cur = await fromPassword(currentPassword, salt);
  const mine = await api('GET', '/api/keys/me');
  try {
    await openIdentity(cur.lock, mine.privateKey);
  } catch {
    throw refusal(TEXTS.wrongCurrent);
  }
  const nsalt = newSalt();
  const nkeys = await fromPassword(next, nsalt);
  const id = await newIdentity(nkeys.lock);
  const envelopes = await resealKeys(id.publicKey);
  await api('POST', '/api/password', {
    current: cur.auth, next: nkeys.auth, salt: nsalt, publicKey: id.publicKey, privateKey: id.privateKey, envelopes,
  });
  // Logged out meanwhile: the new identity must not outlive the login.
  if (!login || !login.alive()) return false;
  await keepIdentity(K.userId, id.publicKey, id.priv);
  // Not quiet: messages that arrived while the keys were being replaced
  // were locked, and open again now.
  await addKeys(envelopes.map((e) => ({ ...e })));
  return true;
}

// Binds the password form and the logout button of the settings dialog.
export function bindAccount() {
  const form = $('password-form');
  if (!form) return;
  onSubmit(form, async () => {
    const done = await changePassword(form.elements.current.value, form.elements.next.value);
    // Also after a logout meanwhile: no typed password stays in the page.
    form.reset();
    if (done) toast(TEXTS.changed);
  }, { errorText: (e) => failureText(e, SERVER_ERROR) });
  // Passwords typed and not sent do not wait in the closed dialog.
  $('settings-dialog')?.addEventListener('close', () => form.reset());
  const out = /** @type {HTMLButtonElement} */ ($('logout'));
  out.addEventListener('click', () => {
    // One logout at a time; the dialog goes at once, not when the server
    // has answered.
    if (out.disabled) return;
    out.disabled = true;
    closeAccount();
    logout()
      .catch((e) => console.error('logout failed', e))
      .finally(() => { out.disabled = false; });
  });
}

// What the account leaves when a login ends: the settings dialog closes and
// passwords typed but not submitted go.
export function closeAccount() {
  const dialog = $('settings-dialog');
  if (dialog && dialog.open) dialog.close();
  $('password-form')?.reset();
}
