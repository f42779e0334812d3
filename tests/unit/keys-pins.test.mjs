// Pins and verifications of the other members' keys.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadKeys, member, signIn } from './keys-harness.mjs';

const crypto = await import('../../dist/crypto.js');

async function setup() {
  const m = await loadKeys();
  const me = await member(crypto, 1, 'ana');
  signIn(m.fx, me, [await member(crypto, 2, 'bob'), await member(crypto, 3, 'cat'), await member(crypto, 4, 'dan')]);
  return m;
}
const stored = (fx) => fx.store.get('trust');

test('first sight pins silently; a pinned key change toasts; a verified one blocks', async () => {
  const { checkPins, fx } = await setup();
  await checkPins();
  assert.deepEqual(Object.keys(stored(fx).pins), ['2', '3', '4']);
  assert.deepEqual([fx.toasts, fx.dialogs], [[], []]);

  fx.store.set('trust', { ...stored(fx), verified: { 3: fx.S.users.get(3).publicKey, 4: fx.S.users.get(4).publicKey } });
  const m2 = await loadKeysSharing(fx);
  await m2.checkPins(); // a fresh page reads the stored record
  assert.equal(m2.isVerified(fx.S.users.get(3)), true);

  fx.S.users.get(2).publicKey = 'bob-new';
  fx.S.users.get(3).publicKey = 'cat-new';
  fx.S.users.get(4).publicKey = 'dan-new';
  fx.S.users.set(5, { id: 5, username: 'eve', publicKey: 'eve-new', removed: true });
  await m2.checkPins();
  assert.equal(fx.toasts.length, 1);
  assert.match(fx.toasts[0], /^La clé de sécurité de bob a changé\./);
  assert.deepEqual(fx.dialogs.map(([t, ok]) => [t.slice(0, 45), ok]), [
    ['Attention : la clé de sécurité de cat a chang', 'Compris'],
    ['Attention : la clé de sécurité de dan a chang', 'Compris'],
  ]);
  const t = stored(fx);
  assert.deepEqual([t.pins[2], t.pins[3], t.verified], ['bob-new', 'cat-new', {}]);
  assert.equal(t.pins[5], undefined);
  assert.equal(m2.isVerified(fx.S.users.get(3)), false);
  await m2.checkPins();
  assert.equal(fx.toasts.length + fx.dialogs.length, 3);
});

test('nothing is checked or written without a signed-in user; a key change unverifies at once', async () => {
  const { checkPins, isVerified, setVerified, fx } = await setup();
  const me = fx.S.me;
  fx.S.me = null;
  await checkPins();
  await setVerified(true); // no dialog was ever opened
  assert.deepEqual([fx.puts, fx.toasts], [[], []]);
  fx.S.me = me;
  await checkPins();
  const bob = fx.S.users.get(2);
  fx.store.set('trust', { ...stored(fx), verified: { 2: bob.publicKey } });
  const m2 = await loadKeysSharing(fx);
  await m2.checkPins();
  assert.equal(m2.isVerified(bob), true);
  // the member's record changed before any check ran: not verified any more
  assert.equal(m2.isVerified({ ...bob, publicKey: 'autre' }), false);
  assert.equal(isVerified({ ...bob, publicKey: null }), false);
});

test('overlapping updates of the trust record do not undo each other', async () => {
  const { checkPins, updateTrust, fx } = await setup();
  const a = updateTrust(async (t) => { await new Promise((r) => setTimeout(r, 20)); t.verified[2] = fx.S.users.get(2).publicKey; return true; });
  const b = checkPins();
  await Promise.all([a, b]);
  const t = stored(fx);
  assert.equal(t.verified[2], fx.S.users.get(2).publicKey);
  assert.deepEqual(Object.keys(t.pins), ['2', '3', '4']);
});

test('the safety code is made with this device own key, not the one the server announces', async () => {
  const { openVerify, setVerified, renderVerifyButton, checkPins, fx } = await setup();
  const el = () => ({ textContent: '', hidden: false, title: '', open: false, classList: { toggle(c, on) { this.on = on; } }, showModal() { this.open = true; }, close() { this.open = false; } });
  for (const id of ['verify-peer', 'verify-dialog', 'verify-title', 'verify-text', 'verify-code', 'verify-state', 'verify-ok', 'verify-undo']) fx.els[id] = el();
  const bob = fx.S.users.get(2);
  fx.S.me.publicKey = bob.publicKey; // a server's lie about the user's own key
  fx.S.channels.set(20, { id: 20, kind: 'dm', members: [1, 2] });
  fx.S.current = 20;
  renderVerifyButton();
  await openVerify();
  assert.equal(fx.els['verify-code'].textContent, await crypto.safetyCode(fx.K.pub, bob.publicKey));
  assert.equal(fx.els['verify-dialog'].open, true);
  assert.deepEqual([fx.els['verify-ok'].hidden, fx.els['verify-undo'].hidden, fx.els['verify-state'].textContent], [false, true, 'Pas encore comparé.']);
  await setVerified(true);
  assert.equal(stored(fx).verified[2], bob.publicKey);
  assert.deepEqual([fx.els['verify-peer'].classList.on, fx.els['verify-peer'].title], [true, 'Code de sécurité vérifié avec bob']);
  await openVerify();
  assert.deepEqual([fx.els['verify-ok'].hidden, fx.els['verify-undo'].hidden, fx.els['verify-state'].textContent],
    [true, false, 'Vous l’avez déjà comparé : bob est vérifié.']);
  await setVerified(false);
  assert.equal(stored(fx).verified[2], undefined);
  assert.deepEqual([fx.els['verify-peer'].classList.on, fx.toasts], [false, ['bob est vérifié.', 'Vérification de bob retirée.']]);

  // a verified peer's key changes: the shield loses its tick before the warning shows
  await setVerified(true);
  fx.dialogs.push = function push(d) { d.push(fx.els['verify-peer'].classList.on); return Array.prototype.push.call(this, d); };
  bob.publicKey = (await member(crypto, 2)).publicKey;
  await checkPins();
  assert.deepEqual(fx.dialogs.map((d) => d[2]), [false]);

  // no button in a room, for a removed peer, or a peer without key
  const hiddenFor = [
    () => { fx.S.current = 10; fx.S.channels.set(10, { id: 10, kind: 'text' }); },
    () => { fx.S.current = 20; bob.removed = true; },
    () => { bob.removed = false; bob.publicKey = null; },
  ];
  for (const [i, arrange] of hiddenFor.entries()) {
    fx.els['verify-peer'].hidden = false;
    arrange();
    renderVerifyButton();
    assert.equal(fx.els['verify-peer'].hidden, true, `case ${i}`);
  }
  bob.publicKey = 'x';
  fx.K.pub = null; // no identity on this device: no button
  renderVerifyButton();
  assert.equal(fx.els['verify-peer'].hidden, true);
});

// A second copy of the modules (a reloaded page) on the same fake device.
async function loadKeysSharing(fx) {
  const m = await loadKeys();
  Object.assign(m.fx.K, fx.K);
  m.fx.S.me = fx.S.me;
  m.fx.S.users = fx.S.users;
  m.fx.store = fx.store;
  m.fx.toasts = fx.toasts;
  m.fx.dialogs = fx.dialogs;
  globalThis.__fx = m.fx;
  return m;
}
