// Pins and safety codes in the browser: a key the server made up for a
// member gives the two members different codes; a verified member's key
// change stops the client on a blocking warning; an unverified one toasts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setup, sleep } from './keys-harness.mjs';
import { addBot, Q } from '../support/bot.mjs';

async function world(t) {
  const g = await setup();
  t.after(() => g.close());
  const ana = await addBot(g.server, 'ana');
  const bob = await g.device('bob');
  const dm = g.srv.addChannel({ kind: 'dm', members: [bob.id, ana.id] });
  await bob.reload();
  const openDm = () => bob.page.evaluate((id) => { window.__t.S.current = id; window.__t.pins.renderVerifyButton(); }, dm.id);
  return { ...g, ana, bob, dm, openDm };
}

async function fakeKey() {
  const pair = await crypto.subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, true, ['deriveBits']);
  return Q.b64(new Uint8Array(await crypto.subtle.exportKey('raw', pair.publicKey)));
}

test('the safety code: same on both sides, different when the server swaps a key', async (t) => {
  const w = await world(t);
  const { bob, ana, srv } = w;
  await w.openDm();
  const btn = bob.page.locator('#verify-peer');
  assert.equal(await btn.getAttribute('title'), 'Comparer le code de sécurité avec ana');
  await btn.click();
  const code = await bob.page.locator('#verify-code').textContent();
  assert.match(code, /^\d{5}( \d{5}){5}$/);
  assert.equal(code, await Q.safetyCode(ana.publicKey, bob.publicKey));
  assert.equal(await bob.page.locator('#verify-title').textContent(), 'Code de sécurité avec ana');
  assert.equal(await bob.page.locator('#verify-state').textContent(), 'Pas encore comparé.');
  await bob.page.locator('#verify-ok').click();
  await bob.page.locator('.toast', { hasText: 'ana est vérifié.' }).waitFor();
  assert.equal(await bob.page.locator('#verify-dialog').evaluate((d) => d.open), false);
  assert.equal(await btn.evaluate((b) => b.classList.contains('verified')), true);

  // the server now hands bob a key of its own making for ana
  const forged = await fakeKey();
  srv.state.users.get(ana.id).publicKey = forged;
  await bob.page.reload();
  await bob.page.locator('#confirm-dialog[open]').waitFor();
  await bob.page.locator('#confirm-ok').click();
  await bob.page.waitForFunction(() => window.__t.S.connected);
  await w.openDm();
  await btn.click();
  const code2 = await bob.page.locator('#verify-code').textContent();
  assert.notEqual(code2, await Q.safetyCode(ana.publicKey, bob.publicKey)); // what ana's device shows
  assert.equal(code2, await Q.safetyCode(forged, bob.publicKey));
});

test('the safety-code button is drawn with the header: gone once the peer is removed', async (t) => {
  const w = await world(t);
  const { bob, ana, srv } = w;
  await w.openDm();
  const btn = bob.page.locator('#verify-peer');
  assert.equal(await btn.isVisible(), true);
  srv.state.users.get(ana.id).removed = true;
  srv.broadcast({ t: 'user', user: srv.publicUser(srv.state.users.get(ana.id)) });
  await bob.page.locator('#channel-topic', { hasText: 'Ne fait plus partie du groupe' }).waitFor();
  assert.equal(await btn.isVisible(), false);
});

test('a verified member whose key changes: one blocking warning, no toast, verification gone', async (t) => {
  const w = await world(t);
  const { bob, ana, srv } = w;
  const cat = await addBot(w.server, 'cat');
  await bob.reload();
  await w.openDm();
  await bob.page.locator('#verify-peer').click();
  await bob.page.locator('#verify-ok').click();
  await bob.page.locator('.toast').first().waitFor({ state: 'detached', timeout: 6000 });

  srv.state.users.get(ana.id).publicKey = await fakeKey();
  srv.state.users.get(cat.id).publicKey = await fakeKey();
  await bob.page.reload();
  const dialog = bob.page.locator('#confirm-dialog[open]');
  await dialog.waitFor();
  assert.equal(await bob.page.locator('#confirm-text').textContent(),
    'Attention : la clé de sécurité de ana a changé depuis que vous avez comparé vos codes. Si ana n’a pas changé de mot de passe, n’écris rien de confidentiel et préviens l’admin. Sinon, comparez le nouveau code.');
  assert.equal(await bob.page.locator('#confirm-ok').textContent(), 'Compris');
  await sleep(300);
  // the client waits for the acknowledgement before it counts as ready
  assert.equal(await bob.page.evaluate(() => window.__t.S.connected), false);
  const toasts = await bob.page.locator('.toast').allTextContents();
  assert.deepEqual(toasts, ['La clé de sécurité de cat a changé. C’est normal après un changement de mot de passe ; sinon, préviens l’admin.']);
  await bob.page.keyboard.press('Escape');
  await bob.page.waitForFunction(() => window.__t.S.connected);
  await w.openDm();
  assert.equal(await bob.page.locator('#verify-peer').evaluate((b) => b.classList.contains('verified')), false);
  // the new key is pinned: nothing more at the next start
  await bob.reload();
  await sleep(300);
  assert.equal(await bob.page.locator('#confirm-dialog[open]').count(), 0);
  assert.equal(await bob.page.locator('.toast').count(), 0);
});
