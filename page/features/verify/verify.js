// @ts-check
// The safety code of a private conversation: the shield button of the
// conversation header, the dialog that shows the code, and the warnings when
// a pinned member's key changed.
import { safetyCode } from '/crypto.js';
import { K } from '../../crypto/vault.js';
import { updateTrust, loadTrust, trustLoaded, isVerified, checkPins } from '../../crypto/pins.js';
import { S, userOf, peerOf } from '../../core/state.js';
import { $ } from '../../ui/dom.js';
import { toast } from '../../ui/toast.js';
import { confirmBox } from '../../ui/dialogs.js';
import { isolate } from '../../ui/bidi.js';

export { checkPins, isVerified, updateTrust };

// The texts naming a member take the name isolated (ui/bidi.js).
/** @param {string} n */
const TEXT_CHANGED = (n) => `La clé de sécurité de ${n} a changé. C’est normal après un changement de mot de passe ; sinon, préviens l’admin.`;
/** @param {string} n */
const TEXT_ALERT = (n) => `Attention : la clé de sécurité de ${n} a changé depuis que vous avez comparé vos codes. Si ${n} n’a pas changé de mot de passe, n’écris rien de confidentiel et préviens l’admin. Sinon, comparez le nouveau code.`;

/**
 * The warnings of a pins check: a toast for each changed key, then one
 * blocking dialog after the other for each verified member whose key
 * changed. Completes once the last dialog closed.
 * @param {{ changed: string[], alerts: string[] }} detail
 */
export async function warnPins({ changed, alerts }) {
  for (const name of changed) toast(TEXT_CHANGED(isolate(name)));
  if (!alerts.length) return;
  renderVerifyButton();
  for (const name of alerts) await confirmBox(TEXT_ALERT(isolate(name)), 'Compris');
}

// The other participant of the open private conversation, or null.
function currentPeer() {
  const c = S.current === null || S.current === undefined ? null : S.channels.get(S.current);
  if (!c || c.kind !== 'dm') return null;
  return userOf(peerOf(c));
}

export function renderVerifyButton() {
  const btn = $('verify-peer');
  if (!btn) return;
  const peer = currentPeer();
  if (!peer || peer.removed || !peer.publicKey || !K.pub) {
    btn.hidden = true;
    return;
  }
  btn.hidden = false;
  const show = () => {
    if (currentPeer()?.id !== peer.id) return; // another conversation opened meanwhile
    const on = isVerified(peer);
    btn.classList.toggle('verified', on);
    btn.title = (on ? 'Code de sécurité vérifié avec ' : 'Comparer le code de sécurité avec ') + isolate(peer.username);
  };
  if (trustLoaded()) show();
  else loadTrust().then(show, () => {});
}

/** @type {any} */
let verifyPeer = null;

export async function openVerify() {
  const peer = currentPeer();
  if (!peer || peer.removed || !peer.publicKey || !K.pub) return;
  verifyPeer = { ...peer };
  await loadTrust().catch(() => {});
  const name = isolate(peer.username);
  $('verify-title').textContent = 'Code de sécurité avec ' + name;
  $('verify-text').textContent = 'Comparez ce code de vive voix, en vocal ou en vrai : pas par écrit ici. S’il est identique chez vous deux, personne ne peut lire vos échanges à votre place, pas même un serveur piraté.';
  $('verify-code').textContent = await safetyCode(K.pub, peer.publicKey);
  const on = isVerified(peer);
  $('verify-state').textContent = on ? `Vous l’avez déjà comparé : ${name} est vérifié.` : 'Pas encore comparé.';
  $('verify-ok').hidden = on;
  $('verify-undo').hidden = !on;
  const dlg = $('verify-dialog');
  if (!dlg.open) dlg.showModal();
}

/** @param {boolean} on */
export async function setVerified(on) {
  const peer = verifyPeer;
  if (!peer) return;
  await updateTrust((t) => {
    const id = String(peer.id);
    if (on) t.verified[id] = peer.publicKey;
    else delete t.verified[id];
    return true;
  });
  const dlg = $('verify-dialog');
  if (dlg && dlg.open) dlg.close();
  const name = isolate(peer.username);
  toast(on ? `${name} est vérifié.` : `Vérification de ${name} retirée.`);
  renderVerifyButton();
}
