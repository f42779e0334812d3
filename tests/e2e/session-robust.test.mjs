// The session as a new member meets it when things go wrong: a server that
// never answers, a start-up while the server is down, empty fields, a
// device shared by two members, frames that are not what they should be.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import * as Q from '../../dist/crypto.js';
import {
  startWorld, login, lede, visible, waitVisible, waitActive, reports, vaultKeys, vaultPut, storedToken,
} from './session-support.mjs';

// A hang fails its test instead of stalling the suite.
const LIMIT = 120_000;
const UNREACHABLE = 'Impossible de joindre le serveur. Vérifie ta connexion.';
const RETRYING = 'Impossible de joindre le serveur. Nouvel essai automatique…';
const DEFAULT_LEDE = 'Connecte-toi pour rejoindre la discussion.';

let world;
let fx;
before(async () => {
  world = await startWorld();
  fx = await world.control.seed();
});
after(() => world.close());
beforeEach(() => {
  world.control.releaseHanging();
  world.control.clearFailure();
});

const c = () => world.control;
const errorOf = (page, form) => page.locator(`#${form} .form-error`).textContent();
const waitLede = (page, text) => page.waitForFunction((t) => document.getElementById('auth-lede').textContent === t, text);
// The forms of the sign-in panel that are shown.
const forms = (page) => page.evaluate(() => [...document.querySelectorAll('#auth form')].filter((f) => !f.hidden).map((f) => f.id));

test('a server that never answers: the form is usable again, the start-up shows the panel, the link tries again', { timeout: LIMIT }, async () => {
  const d = await world.device();
  const { page } = d;
  await page.clock.install();
  await page.goto(world.pageUrl);

  // Login against a hanging server: busy, then after the limit the network
  // failure and a usable form.
  c().fail('/api/prelogin', { hang: true });
  await waitVisible(page, 'login-form');
  await page.fill('#login-form [name=username]', 'alice');
  await page.fill('#login-form [name=password]', fx.members.alice.password);
  await page.click('#login-form button[type=submit]');
  const submit = page.locator('#login-form button[type=submit]');
  await page.waitForFunction(() => document.querySelector('#login-form button[type=submit]').textContent === 'Un instant…');
  await page.clock.fastForward('00:16');
  await page.waitForFunction(() => !document.querySelector('#login-form button[type=submit]').disabled);
  assert.equal(await submit.textContent(), 'Se connecter');
  assert.equal(await errorOf(page, 'login-form'), UNREACHABLE);
  c().clearFailure();
  c().releaseHanging();
  await page.click('#login-form button[type=submit]');
  await waitVisible(page, 'app');
  await waitActive(world, 'alice');

  // A socket whose opening never completes is given up and opened again.
  const before = reports(world, 'alice');
  const upgrades = () => c().log.filter((e) => e.kind === 'upgrade').length;
  const seen = upgrades();
  c().fail('/ws', { hang: true }, { times: 1 });
  c().closeUser('alice', 1011);
  await c().waitFor(() => upgrades() > seen, { what: 'hanging socket' });
  await page.clock.fastForward('00:16');
  await waitActive(world, 'alice', before);

  // Start-up with a saved login and a hanging server: the panel's frame at
  // once, then after the limit still no form, and the login waits.
  c().fail('/api/me', { hang: true });
  await page.reload();
  await page.waitForFunction(() => !document.getElementById('auth').hidden);
  assert.equal(await visible(page, 'app'), false);
  assert.equal(await lede(page), 'Connexion au serveur…');
  assert.deepEqual(await forms(page), []);
  await page.clock.fastForward('00:16');
  await waitLede(page, RETRYING);
  assert.deepEqual(await forms(page), []);
  assert.ok(await storedToken(page), 'the saved login stays');

  // Without a saved login the sign-in panel is there before any answer
  // (the server still hangs).
  await page.evaluate(() => localStorage.removeItem('ostrel-session'));
  await page.reload();
  await waitVisible(page, 'login-form');
  assert.equal(await lede(page), DEFAULT_LEDE);
  await d.close();
});

test('a start-up while the server is down enters with the saved login once it answers', { timeout: LIMIT }, async () => {
  const d = await world.device();
  const { page } = d;
  await page.goto(world.pageUrl);
  await login(world, d, 'bruno', fx.members.bruno.password);
  const token = await storedToken(page);

  // The server comes back while the page waits between attempts, showing
  // no form meanwhile.
  c().fail('/api/me', { refuse: true });
  await page.reload();
  await waitLede(page, RETRYING);
  const tries = c().requests('/api/me').length;
  await c().waitFor(() => c().requests('/api/me').length >= tries + 2, { what: 'attempts' });
  assert.deepEqual(await forms(page), []);
  assert.equal(await lede(page), RETRYING);
  let before = reports(world, 'bruno');
  c().clearFailure();
  await waitVisible(page, 'app');
  await waitActive(world, 'bruno', before);
  assert.equal(await storedToken(page), token);

  // Back online: tried at once, with no timer left to fire.
  c().fail('/api/me', { refuse: true });
  await page.clock.install();
  await page.reload();
  await waitLede(page, RETRYING);
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 100));
  before = reports(world, 'bruno');
  c().clearFailure();
  await page.evaluate(() => window.dispatchEvent(new Event('online')));
  await waitVisible(page, 'app');
  await waitActive(world, 'bruno', before);
  await d.close();
});

test('a saved login that expired while the server was down ends in the sign-in panel', { timeout: LIMIT }, async () => {
  const d = await world.device();
  const { page } = d;
  await page.goto(world.pageUrl);
  await login(world, d, 'chloé', fx.members.chloé.password);
  c().fail('/api/me', { refuse: true });
  await page.reload();
  await waitLede(page, RETRYING);
  c().revokeTokens('chloé');
  c().clearFailure();
  await waitLede(page, DEFAULT_LEDE);
  assert.equal(await storedToken(page), null);
  assert.equal(await visible(page, 'app'), false);
  await d.close();
});

test('empty fields are refused before any derivation or request, in French', { timeout: LIMIT }, async () => {
  const d = await world.device();
  const { page } = d;
  await page.goto(world.pageUrl);
  await waitVisible(page, 'login-form');
  const { code } = c().invite();
  // (the history the opened room loads on its own aside)
  const sent = () => c().requests().filter((r) => r.path !== '/api/messages').length;
  const submit = async (form, fields) => {
    const asked = sent();
    await page.evaluate(([f, values]) => {
      const el = document.getElementById(f);
      for (const [name, v] of Object.entries(values)) el.elements[name].value = v;
      el.requestSubmit();
    }, [form, fields]);
    await page.waitForFunction((f) => document.querySelector(`#${f} .form-error`).textContent !== '', form);
    const text = await errorOf(page, form);
    assert.equal(sent(), asked, `${form}: nothing sent`);
    return text;
  };
  const cases = [
    ['login-form', { username: '', password: 'un mot de passe' }, 'Indique ton pseudo.'],
    ['login-form', { username: '   ', password: 'un mot de passe' }, 'Indique ton pseudo.'],
    ['login-form', { username: 'alice', password: '' }, 'Indique ton mot de passe.'],
    ['register-form', { invite: code, username: ' ', password: 'assez-long' }, 'Choisis un pseudo.'],
    ['register-form', { invite: code, username: 'zoé', password: '' }, 'Le mot de passe doit faire au moins 8 caractères.'],
  ];
  for (const [form, fields, text] of cases) {
    await page.evaluate((f) => { document.querySelector(`#${f} .form-error`).textContent = ''; }, form);
    assert.equal(await submit(form, fields), text, JSON.stringify(fields));
  }

  // The unlock form and the password change.
  await login(world, d, 'alice', fx.members.alice.password);
  assert.equal(await submit('password-form', { current: '', next: 'un nouveau mot de passe' }), 'Indique ton mot de passe actuel.');
  await vaultPut(page, 'identity', null);
  await page.reload();
  await waitVisible(page, 'unlock-form');
  assert.equal(await submit('unlock-form', { password: '' }), 'Indique ton mot de passe.');
  assert.deepEqual(d.problems.filter((p) => !p.includes('401')), []);
  await d.close();
});

test('nothing typed by one member is left for the next one on the same device', { timeout: LIMIT }, async () => {
  const d = await world.device();
  const { page } = d;
  await page.goto(world.pageUrl);
  await login(world, d, 'alice', fx.members.alice.password);
  await page.fill('#input', 'brouillon secret d’alice');
  await page.evaluate(() => {
    const set = (sel, v) => { document.querySelector(sel).value = v; };
    set('#channel-dialog [name=name]', 'salon-secret');
    set('#channel-dialog [name=topic]', 'sujet secret');
    set('#password-form [name=current]', 'alice-secret-1');
    // Fields a feature adds later, in the application and in a dialog.
    const extra = document.createElement('input');
    extra.id = 'later-search';
    extra.type = 'search';
    extra.value = 'recherche d’alice';
    document.getElementById('chat').append(extra);
    const dlg = document.createElement('dialog');
    dlg.innerHTML = '<textarea id="later-note">note d’alice</textarea>';
    document.body.append(dlg);
    // A setting outside a form keeps its state.
    document.getElementById('theme-mode').value = 'dark';
  });
  await page.evaluate(() => document.getElementById('logout').click());
  await waitVisible(page, 'login-form');
  await login(world, d, 'bruno', fx.members.bruno.password);
  const left = await page.evaluate(() => [
    '#input', '#channel-dialog [name=name]', '#channel-dialog [name=topic]', '#password-form [name=current]',
    '#later-search', '#later-note',
  ].map((sel) => document.querySelector(sel).value));
  assert.deepEqual(left, ['', '', '', '', '', '']);
  assert.equal(await page.evaluate(() => document.getElementById('theme-mode').value), 'dark');
  await d.close();
});

test('frames with fields of the wrong shape are dropped and the session goes on', { timeout: LIMIT }, async () => {
  const d = await world.device();
  const { page } = d;
  await page.goto(world.pageUrl);
  await login(world, d, 'alice', fx.members.alice.password);
  const alice = c().user('alice');
  const room = [...c().state.channels.values()].find((r) => r.kind === 'text' && r.keyId);
  const closes = () => c().log.filter((e) => e.kind === 'close').length;
  const closed = closes();
  const token = await storedToken(page);
  const ready = () => c().srv.readyFor(alice.id);
  const bad = [
    ...[undefined, null, {}, 7, 'alice', [alice.id]].map((me) => ({ ...ready(), me })),
    { ...ready(), users: 'everyone' },
    { ...ready(), channels: [{ id: 'x' }] },
    { t: 'keys', items: 'x' },
    { t: 'keys:current', channelId: String(room.id), keyId: 'k' },
    { t: 'keys:rotate', channelIds: room.id },
    { t: 'keys:missing', items: { channelId: room.id, keyId: room.keyId } },
    { t: 'error', nonce: 5, message: { text: 'x' } },
  ];
  c().push('alice', bad);
  // A request after them is still answered: the link is live and in order.
  const bruno = c().user('bruno');
  c().push('alice', { t: 'keys:missing', items: [{ channelId: room.id, keyId: room.keyId, userId: bruno.id }] });
  const share = await c().waitFor(() => c().framesIn('keys:share', 'alice')[0], { what: 'keys:share' });
  assert.deepEqual(share.items.map((i) => i.userId), [bruno.id]);
  assert.equal(await visible(page, 'app'), true);
  assert.equal(closes(), closed, 'the socket stayed open');
  assert.equal(await storedToken(page), token);
  assert.ok((await vaultKeys(page)).includes('identity'));
  assert.equal(await page.evaluate(() => document.querySelector('#toasts').textContent.includes('[object')), false);
  const dropped = d.problems.filter((p) => p.includes('malformed frame dropped'));
  assert.equal(dropped.length, bad.length);
  assert.deepEqual(d.problems.filter((p) => !p.includes('malformed frame dropped') && !p.includes('401')), []);
  await d.close();
});

test('an ill-typed envelope or request costs only itself, in the ready frame and in key frames', { timeout: LIMIT }, async () => {
  const d = await world.device();
  const { page } = d;
  await page.goto(world.pageUrl);
  const alice = c().user('alice');
  const bruno = c().user('bruno');
  const room = [...c().state.channels.values()].find((r) => r.kind === 'text' && r.keyId);
  const srv = c().srv;
  const readyFor = srv.readyFor;
  const lost = 'L'.repeat(22);
  // alice's next ready frame carries a bad envelope and bad requests
  srv.readyFor = (id) => {
    const f = readyFor.call(srv, id);
    if (id === alice.id) {
      f.keys.mine = [{ channelId: room.id, keyId: lost, wrapped: null }, 7, ...f.keys.mine];
      f.keys.missing = [{ channelId: room.id }, ...f.keys.missing, { channelId: room.id, keyId: room.keyId, userId: bruno.id }];
    }
    return f;
  };
  try {
    await login(world, d, 'alice', fx.members.alice.password);
  } finally {
    srv.readyFor = readyFor;
  }
  // the rest of the frame was taken: rooms, name, own keys, the report and
  // the share
  assert.ok(await page.locator(`#channels [data-channel="${room.id}"]`).count());
  assert.equal(await page.locator('#me-name').textContent(), 'alice');
  assert.ok((await vaultKeys(page)).includes(`ch:${room.id}:${room.keyId}`));
  await c().waitFor(() => c().framesIn('keys:bad', 'alice').some((f) => f.keyId === lost), { what: 'keys:bad' });
  await c().waitFor(() => c().framesIn('keys:share', 'alice').some((f) => f.items.some((i) => i.userId === bruno.id)), { what: 'keys:share' });

  // a keys frame: the bad item is reported, the good one kept
  const raw = Q.newChannelKey();
  const keyId = await Q.keyIdFor(raw);
  const wrapped = await Q.wrapKey(raw, alice.publicKey, { channelId: room.id, keyId, userId: alice.id });
  const lost2 = 'M'.repeat(22);
  c().push('alice', { t: 'keys', items: [{ channelId: room.id, keyId: lost2, wrapped: 5 }, { channelId: room.id, keyId, wrapped }] });
  await c().waitFor(() => c().framesIn('keys:bad', 'alice').some((f) => f.keyId === lost2), { what: 'keys:bad' });
  // Frames are handled one after the other: once a request for the new key
  // that comes after the frame is answered, the frame has been taken in.
  c().push('alice', { t: 'keys:missing', items: [{ channelId: room.id, keyId, userId: bruno.id }] });
  await c().waitFor(() => c().framesIn('keys:share', 'alice').some((f) => f.items.some((i) => i.keyId === keyId)), { what: 'the new key shared' });
  assert.ok((await vaultKeys(page)).includes(`ch:${room.id}:${keyId}`));
  assert.deepEqual(d.problems.filter((p) => !p.includes('401')), []);
  await d.close();
});
