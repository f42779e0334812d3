// Pins of the other members' public keys, and their verification by safety
// code. The first key seen for a member is pinned; a later change is
// announced, loudly (a dialog that must be acknowledged) when the user had
// compared codes with that member.
//
// One copy of the trust record is kept in memory per account, and every
// change to it runs on one chain, so that a check started by a `user` frame,
// the check of a `ready` frame and a confirmation in the dialog cannot undo
// each other's changes.
import { safetyCode } from '/crypto.js';
import { K, vault, trustOf } from './vault.js';
import { S, toast, userOf, peerOf } from './state.js';
import { $ } from './dom.js';
import { confirmBox } from './dialogs.js';

let trust = null; // the record of trust.owner, once read
let loading = null;
let chain = Promise.resolve();

function signedIn() {
  return S.me ? S.me.id : null;
}

// The trust record of the signed-in account, read once.
function loadTrust() {
  const owner = signedIn();
  if (trust && trust.owner === owner) return Promise.resolve(trust);
  if (!loading || loading.owner !== owner) {
    const p = trustOf(owner).then((t) => {
      if (signedIn() === owner) trust = t;
      return t;
    });
    loading = { owner, p };
    p.finally(() => { if (loading && loading.p === p) loading = null; });
  }
  return loading.p;
}

// Runs `change(record)` on the signed-in account's trust record, after every
// earlier change; writes the record when `change` returns true. Yields what
// `change` returned.
export function updateTrust(change) {
  const run = chain.then(async () => {
    const record = await loadTrust();
    const changed = await change(record);
    if (changed) await vault.put('trust', record);
    return changed;
  });
  chain = run.catch(() => {});
  return run;
}

const TEXT_CHANGED = (n) => `La clé de sécurité de ${n} a changé. C’est normal après un changement de mot de passe ; sinon, préviens l’admin.`;
const TEXT_ALERT = (n) => `Attention : la clé de sécurité de ${n} a changé depuis que vous avez comparé vos codes. Si ${n} n’a pas changé de mot de passe, n’écris rien de confidentiel et préviens l’admin. Sinon, comparez le nouveau code.`;

// Compares every member's public key with the trust record, pins what is
// new and warns about what changed. Completes once the last warning closed.
export async function checkPins() {
  const me = signedIn();
  if (me === null || me === undefined) return;
  const alerts = [];
  await updateTrust((t) => {
    let changed = false;
    for (const u of S.users.values()) {
      if (!u.publicKey || u.id === me || u.removed) continue;
      const id = String(u.id);
      if (Object.hasOwn(t.verified, id) && t.verified[id] !== u.publicKey) {
        delete t.verified[id];
        alerts.push(u.username);
        changed = true;
      } else if (Object.hasOwn(t.pins, id) && t.pins[id] !== u.publicKey) {
        toast(TEXT_CHANGED(u.username));
      }
      if (t.pins[id] !== u.publicKey) {
        t.pins[id] = u.publicKey;
        changed = true;
      }
    }
    return changed;
  });
  if (!alerts.length) return;
  renderVerifyButton();
  for (const name of alerts) await confirmBox(TEXT_ALERT(name), 'Compris');
}

// Whether the user confirmed the safety code for this member's current key.
export function isVerified(u) {
  if (!u || !u.publicKey) return false;
  const me = signedIn();
  if (me === null || me === undefined || !trust || trust.owner !== me) return false;
  return trust.verified[String(u.id)] === u.publicKey;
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
    btn.title = (on ? 'Code de sécurité vérifié avec ' : 'Comparer le code de sécurité avec ') + peer.username;
  };
  if (trust && trust.owner === signedIn()) show();
  else loadTrust().then(show, () => {});
}

let verifyPeer = null;

export async function openVerify() {
  const peer = currentPeer();
  if (!peer || !peer.publicKey || !K.pub) return;
  verifyPeer = { ...peer };
  await loadTrust().catch(() => {});
  $('verify-title').textContent = 'Code de sécurité avec ' + peer.username;
  $('verify-text').textContent = 'Comparez ce code de vive voix, en vocal ou en vrai : pas par écrit ici. S’il est identique chez vous deux, personne ne peut lire vos échanges à votre place, pas même un serveur piraté.';
  $('verify-code').textContent = await safetyCode(K.pub, peer.publicKey);
  const on = isVerified(peer);
  $('verify-state').textContent = on ? `Vous l’avez déjà comparé : ${peer.username} est vérifié.` : 'Pas encore comparé.';
  $('verify-ok').hidden = on;
  $('verify-undo').hidden = !on;
  const dlg = $('verify-dialog');
  if (!dlg.open) dlg.showModal();
}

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
  toast(on ? `${peer.username} est vérifié.` : `Vérification de ${peer.username} retirée.`);
  renderVerifyButton();
}

if (typeof document !== 'undefined') {
  $('verify-peer')?.addEventListener('click', () => { openVerify().catch((e) => console.error(e)); });
  $('verify-ok')?.addEventListener('click', () => { setVerified(true).catch((e) => console.error(e)); });
  $('verify-undo')?.addEventListener('click', () => { setVerified(false).catch((e) => console.error(e)); });
}
