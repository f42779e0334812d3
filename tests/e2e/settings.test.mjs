// The settings dialog in the real page: the avatar colour, which changes
// only with the server's answer and follows changes made elsewhere, and the
// theme, kept on this device.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setup } from './conv-harness.mjs';

const picker = (page) => page.evaluate(() => [...document.querySelectorAll('#color-picker [role=radio]')].map((b) => ({
  pick: b.dataset.pick, checked: b.getAttribute('aria-checked'), label: b.getAttribute('aria-label'),
  color: b.querySelector('.chip').dataset.color, initial: b.textContent,
})));
const checked = async (page) => (await picker(page)).filter((c) => c.checked === 'true').map((c) => Number(c.pick));
const toastShown = (page, text) => page.waitForFunction((x) => [...document.querySelectorAll('#toasts .toast')].some((el) => el.textContent === x), text);

async function world(t) {
  const w = await setup();
  t.after(() => w.close());
  const ana = await w.bot('ana');
  const bob = await w.device('bob');
  w.srv.state.users.get(bob.id).color = 2;
  const r = await w.room('général', { members: [ana, bob] });
  await r.post(bob, 'mon message');
  await ana.connect();
  await bob.start();
  await bob.page.waitForSelector('#messages .msg .author');
  w.control.clearLog();
  return { w, ana, bob, r, page: bob.page };
}

test('the colour changes with the server\'s answer: picker, own chip and author names, without reload', async (t) => {
  const { w, bob, page } = await world(t);
  await page.click('#open-settings');
  const choices = await picker(page);
  assert.equal(choices.length, 8);
  assert.deepEqual(choices[0], { pick: '0', checked: 'false', label: 'Couleur 1', color: '0', initial: 'B' });
  assert.deepEqual(await checked(page), [2]);

  // the current colour is still asked for
  await page.click('#color-picker [data-pick="2"]');
  await w.control.waitFor(() => w.control.requests('/api/color').length === 1, { what: 'POST /api/color' });
  assert.deepEqual(await checked(page), [2]);

  await page.click('#color-picker [data-pick="5"]');
  await page.waitForFunction(() => document.querySelector('#color-picker [data-pick="5"]').getAttribute('aria-checked') === 'true');
  assert.deepEqual(await checked(page), [5]);
  assert.equal(await page.getAttribute('#me-chip', 'data-color'), '5');
  await page.waitForFunction(() => document.querySelector('#messages .msg .author').dataset.color === '5');
  assert.equal(await page.evaluate(() => document.getElementById('settings-dialog').open), true);
  assert.equal(bob.problems.length, 0, bob.problems.join('\n'));
});

test('a colour changed on another device moves the choice while the dialog is open', async (t) => {
  const { w, bob, page } = await world(t);
  await page.click('#open-settings');
  const res = await fetch(`${w.server.url}/api/color`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', authorization: `Bearer ${w.srv.issueToken(bob.id)}` },
    body: JSON.stringify({ color: 7 }),
  });
  assert.equal(res.status, 200);
  await page.waitForFunction(() => document.querySelector('#color-picker [data-pick="7"]').getAttribute('aria-checked') === 'true');
  assert.deepEqual(await checked(page), [7]);
});

test('a refused or failed colour request keeps the colour and says why', async (t) => {
  const { w, page } = await world(t);
  await page.click('#open-settings');
  for (const [spec, text] of [
    [{ status: 400, body: { error: 'Couleur invalide (0 à 7).' } }, 'Couleur invalide (0 à 7).'],
    [{ status: 500, raw: '' }, 'Erreur du serveur. Réessaie.'],
    [{ status: 502, raw: '<html>Bad gateway</html>' }, 'Erreur du serveur. Réessaie.'],
    [{ refuse: true }, 'Impossible de joindre le serveur. Vérifie ta connexion.'],
  ]) {
    // no count: the browser tries a reset connection again
    w.control.fail('/api/color', spec);
    await page.click('#color-picker [data-pick="4"]');
    await toastShown(page, text).catch(async () => assert.fail(`${text}: ${await page.textContent('#toasts')}`));
    assert.deepEqual(await checked(page), [2], text);
    assert.equal(await page.getAttribute('#me-chip', 'data-color'), '2');
    w.control.clearFailure('/api/color');
  }
  assert.equal(await page.evaluate(() => document.getElementById('settings-dialog').open), true);
});

test('the theme: "auto" when nothing is stored, applied at once, even when storage refuses it', async (t) => {
  const { page } = await world(t);
  await page.click('#open-settings');
  assert.equal(await page.inputValue('#theme-mode'), 'auto');
  await page.selectOption('#theme-mode', 'dark');
  assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
  assert.equal(await page.evaluate(() => localStorage.getItem('ostrel.theme')), 'dark');
  // a storage that refuses the write does not hold the change back
  await page.evaluate(() => { Storage.prototype.setItem = () => { throw new DOMException('full', 'QuotaExceededError'); }; });
  await page.selectOption('#theme-mode', 'light');
  assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
  await page.selectOption('#theme-mode', 'auto');
  assert.equal(await page.getAttribute('html', 'data-theme'), null);
  // reopening shows what is stored
  await page.keyboard.press('Escape');
  await page.click('#open-settings');
  assert.equal(await page.inputValue('#theme-mode'), 'dark');
});
