// Sign-in flows in Chromium against the test chat server: registration,
// login, reload, unlock, provisional password, accounts from before
// encryption.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startWorld, login, lede, visible, waitVisible, waitActive, reports, vaultPut, storedToken,
} from './session-support.mjs';

// A hang fails its test instead of stalling the suite.
const LIMIT = 120_000;

let world;
before(async () => {
  world = await startWorld();
  await world.control.seed();
});
after(() => world.close());

test('registration with a pasted link, then reload and unlock; the password never leaves the page', { timeout: LIMIT }, async () => {
  const d = await world.device();
  const { page } = d;
  const { code } = world.control.invite();
  // Blanks at either end belong to the password.
  const password = ' Secret de Zoé 42 ';
  await page.goto(world.pageUrl);
  await waitVisible(page, 'login-form');
  assert.equal(await lede(page), 'Connecte-toi pour rejoindre la discussion.');
  await page.click('#have-invite');
  assert.equal(await lede(page), 'Colle le lien d’invitation qu’on t’a envoyé, puis choisis un pseudo et un mot de passe.');

  // Refused before any request: no usable code (a bare code must have 10 to
  // 64 characters), then a password of 7 characters.
  await page.fill('#register-form [name=username]', '  Zoe\u0301  ');
  for (const [invite, pw, text] of [
    ['abcdefghi', 'assez-long', 'Colle le lien d’invitation qu’on t’a envoyé.'],
    ['a'.repeat(65), 'assez-long', 'Colle le lien d’invitation qu’on t’a envoyé.'],
    ['https://chat.example/?invite=', 'assez-long', 'Colle le lien d’invitation qu’on t’a envoyé.'],
    [`  https://chat.example/join?lang=fr&invite=${code}&utm=x  `, '7 chars', 'Le mot de passe doit faire au moins 8 caractères.'],
  ]) {
    await page.fill('#register-form [name=invite]', invite);
    await page.fill('#register-form [name=password]', pw);
    await page.evaluate(() => { document.querySelector('#register-form .form-error').textContent = ''; });
    await page.click('#register-form button[type=submit]');
    await page.waitForFunction(() => document.querySelector('#register-form .form-error').textContent !== '');
    assert.equal(await page.textContent('#register-form .form-error'), text, invite);
  }
  assert.equal(world.control.requests('/api/register').length, 0);

  await page.fill('#register-form [name=password]', password);
  await page.click('#register-form button[type=submit]');
  await waitVisible(page, 'app');
  await waitActive(world, 'Zoé');
  const reg = world.control.requests('/api/register');
  assert.equal(reg.length, 1);
  assert.equal(reg[0].body.invite, code);
  assert.equal(reg[0].body.username, 'Zoé');
  assert.equal(reg[0].authorization, null, 'no authorization header without a token');
  assert.ok(await storedToken(page));
  assert.equal(await visible(page, 'auth'), false);

  // A reload enters with the vault, without the password.
  world.control.clearLog();
  await page.reload();
  await waitVisible(page, 'app');
  await waitActive(world, 'Zoé');
  // (the opened room's history aside)
  assert.deepEqual(world.control.requests().map((r) => r.path).filter((p) => p !== '/api/messages'), ['/api/me']);
  assert.equal(world.control.requests('/api/me')[0].authorization, 'Bearer');

  // Without the identity on the device: the unlock form.
  await vaultPut(page, 'identity', null);
  const seen = reports(world, 'Zoé');
  await page.reload();
  await waitVisible(page, 'unlock-form');
  assert.equal(await lede(page), 'Tes messages sont chiffrés. Retape ton mot de passe pour les déverrouiller sur cet appareil, Zoé.');
  await page.fill('#unlock-form [name=password]', password.trim());
  await page.click('#unlock-form button[type=submit]');
  await page.waitForFunction(() => document.querySelector('#unlock-form .form-error').textContent !== '');
  assert.equal(await page.textContent('#unlock-form .form-error'), 'Mot de passe incorrect.');
  assert.equal(await page.inputValue('#unlock-form [name=password]'), password.trim());
  await page.fill('#unlock-form [name=password]', password);
  await page.click('#unlock-form button[type=submit]');
  await waitVisible(page, 'app');
  await waitActive(world, 'Zoé', seen);

  const leaked = d.sent.filter((s) => s.includes(password.trim()) || s.includes(encodeURIComponent(password.trim())));
  assert.deepEqual(leaked, []);
  assert.ok(d.sent.some((s) => s.includes('/api/keys/me')));
  assert.deepEqual(d.problems.filter((p) => !p.includes('401')), []);
});

test('login: a wrong password reads the refusal; the login form keeps what was typed', { timeout: LIMIT }, async () => {
  const { page } = await world.device();
  await page.goto(world.pageUrl);
  await waitVisible(page, 'login-form');
  await page.fill('#login-form [name=username]', 'alice');
  await page.fill('#login-form [name=password]', 'mauvais-mot');
  const submit = async () => {
    await page.evaluate(() => { document.querySelector('#login-form .form-error').textContent = ''; });
    await page.click('#login-form button[type=submit]');
    await page.waitForFunction(() => document.querySelector('#login-form .form-error').textContent !== '');
    return page.textContent('#login-form .form-error');
  };
  // An error answer that is not JSON, then one with the server's own text.
  world.control.fail('/api/prelogin', { status: 502, raw: '<html>Bad gateway</html>' }, { times: 1 });
  assert.equal(await submit(), 'Erreur du serveur. Réessaie.');
  world.control.fail('/api/prelogin', { status: 429, body: { error: 'Trop d’essais. Attends un peu.' } }, { times: 1 });
  assert.equal(await submit(), 'Trop d’essais. Attends un peu.');
  // An answer the page cannot use (no salt): a French text, never the
  // engine's own English message.
  world.control.fail('/api/prelogin', { status: 200, body: {} }, { times: 1 });
  assert.equal(await submit(), 'Erreur du serveur. Réessaie.');
  assert.equal(await submit(), 'Pseudo ou mot de passe incorrect.');
  assert.equal(await page.inputValue('#login-form [name=username]'), 'alice');
  assert.equal(await page.textContent('#login-form button[type=submit]'), 'Se connecter');
  assert.equal(await storedToken(page), null);
  // The same form then works.
  await page.fill('#login-form [name=password]', world.control.fixture.members.alice.password);
  await page.click('#login-form button[type=submit]');
  await waitVisible(page, 'app');
  assert.equal(await page.inputValue('#login-form [name=password]'), '');
});

test('provisional password: new-password form, its refusals, then the client with a new identity', { timeout: LIMIT }, async () => {
  await world.control.setProvisional('bruno', 'provisoire-1');
  const { page } = await world.device();
  await page.goto(world.pageUrl);
  await login(world, { page }, 'bruno', 'provisoire-1', { connected: false });
  await waitVisible(page, 'newpass-form');
  assert.equal(await lede(page), 'L’admin t’a donné un mot de passe provisoire. Choisis le tien : c’est lui qui protégera tes messages.');
  assert.ok(await storedToken(page));
  assert.equal(await page.inputValue('#login-form [name=password]'), '', 'the login form was reset');

  for (const [pw, text] of [
    ['court', 'Le mot de passe doit faire au moins 8 caractères.'],
    ['provisoire-1', 'Choisis un mot de passe différent du provisoire.'],
  ]) {
    await page.fill('#newpass-form [name=password]', pw);
    await page.click('#newpass-form button[type=submit]');
    await page.waitForFunction((t) => document.querySelector('#newpass-form .form-error').textContent === t, text);
  }
  assert.equal(world.control.requests('/api/keys/identity').length, 0);
  await page.fill('#newpass-form [name=password]', 'le-mien-enfin');
  await page.click('#newpass-form button[type=submit]');
  await waitVisible(page, 'app');
  await waitActive(world, 'bruno');
  assert.match(world.control.user('bruno').publicKey, /^B[A-Za-z0-9_-]{86}$/);
});

test('an account from before encryption: unlock logs out and says why', { timeout: LIMIT }, async () => {
  const legacy = await world.control.addUser({ username: 'ancien', legacy: true });
  const { page } = await world.device();
  await page.goto(world.pageUrl);
  await waitVisible(page, 'login-form');
  await page.evaluate((t) => localStorage.setItem('ostrel-session', t), legacy.token);
  const seen = reports(world, 'Zoé');
  await page.reload();
  await waitVisible(page, 'unlock-form');
  await page.fill('#unlock-form [name=password]', 'nimporte quoi');
  await page.click('#unlock-form button[type=submit]');
  await waitVisible(page, 'login-form');
  assert.equal(await lede(page), 'Ce compte date d’avant le chiffrement : demande à l’admin un mot de passe provisoire.');
  assert.equal(await storedToken(page), null);
  assert.equal(world.control.requests('/api/logout').length, 1);
});

test("the unlock form's logout ends the login here even when the server hangs", { timeout: LIMIT }, async () => {
  const legacy = await world.control.addUser({ username: 'ancienne', legacy: true });
  const { page } = await world.device();
  await page.goto(world.pageUrl);
  await waitVisible(page, 'login-form');
  await page.evaluate((t) => localStorage.setItem('ostrel-session', t), legacy.token);
  await page.reload();
  await waitVisible(page, 'unlock-form');
  world.control.fail('/api/logout', { hang: true }, { times: 1 });
  await page.click('#unlock-logout');
  await waitVisible(page, 'login-form', 10000);
  assert.equal(await lede(page), 'Connecte-toi pour rejoindre la discussion.');
  assert.equal(await storedToken(page), null);
  world.control.releaseHanging();
});

test('an invitation in the address: checked once, registration form without the link field', { timeout: LIMIT }, async () => {
  const { page } = await world.device();
  const { code } = world.control.invite();
  await page.goto(`${world.pageUrl}/?invite=${code}`);
  await waitVisible(page, 'register-form');
  assert.equal(await lede(page), 'On t’a invité. Choisis un pseudo et un mot de passe pour entrer.');
  assert.equal(await visible(page, 'invite-field'), false);
  assert.equal(world.control.requests('/api/invite').length, 1);
  // An unknown code, and a 200 answer with an empty body, both read as
  // "no longer valid".
  for (const [path, rule] of [[`/?invite=${code}x`, null], [`/?invite=${code}`, { status: 200, raw: '' }]]) {
    if (rule) world.control.fail('/api/invite', rule, { times: 1 });
    await page.goto(`${world.pageUrl}${path}`);
    await waitVisible(page, 'login-form');
    await page.waitForFunction(() => document.getElementById('auth-lede').textContent.startsWith('Ce lien'));
    assert.equal(await lede(page), 'Ce lien d’invitation n’est plus valable. Demande-en un nouveau, ou connecte-toi.');
  }
  // Server unreachable at start-up.
  // (A browser may retry a request whose connection drops, so the failure
  // stays until the panel has shown.)
  world.control.fail('/api/me', { refuse: true });
  await page.goto(world.pageUrl);
  await page.waitForFunction(() => document.getElementById('auth-lede').textContent.startsWith('Impossible'));
  world.control.clearFailure('/api/me');
  assert.equal(await lede(page), 'Impossible de joindre le serveur. Réessaie dans un instant.');
});

test('without a saved login, a slow answer at start-up does not undo the switch to the invitation form', { timeout: LIMIT }, async () => {
  const d = await world.device();
  const { page } = d;
  world.control.fail('/api/me', { delay: 1500 }, { times: 1 });
  try {
    await page.goto(world.pageUrl);
    await waitVisible(page, 'login-form');
    await page.click('#have-invite');
    await page.fill('#register-form [name=username]', 'zoe');
    await world.control.waitFor(() => world.control.requests('/api/me').length >= 1, { what: 'start-up request' });
    await page.waitForTimeout(2000);
    assert.equal(await lede(page), 'Colle le lien d’invitation qu’on t’a envoyé, puis choisis un pseudo et un mot de passe.');
    assert.equal(await page.inputValue('#register-form [name=username]'), 'zoe');
  } finally {
    world.control.clearFailure('/api/me');
  }
});
