// The live link in Chromium: close codes that end the login, the expired
// login found by the probe, reconnection waits, in-order dispatch, sends
// before `ready`, password change seen from a second device, logout.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import * as Q from '../../dist/crypto.js';
import {
  startWorld, login, lede, visible, waitVisible, vaultKeys, vaultPut, storedToken,
} from './session-support.mjs';

// A hang fails its test instead of stalling the suite.
const LIMIT = 120_000;

let world;
let fx;
before(async () => {
  world = await startWorld();
  fx = await world.control.seed();
});
after(() => world.close());
// A test that failed half-way leaves no scripted failure behind.
beforeEach(() => { world.control.clearFailure(); world.control.holdReady(false); });

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const c = () => world.control;

test('close codes and the expired probe end the login with their text; token and keys go', { timeout: LIMIT }, async () => {
  const d = await world.device();
  const { page } = d;
  await page.goto(world.pageUrl);
  const cases = [
    [4003, 'Ton accès a été retiré.'],
    [4002, 'Ton mot de passe a changé sur un autre appareil. Reconnecte-toi.'],
    [4001, 'Connecte-toi pour rejoindre la discussion.'],
    ['expired', 'Ta session a expiré. Reconnecte-toi.'],
  ];
  for (const [code, text] of cases) {
    await login(world, d, 'chloé', fx.members.chloé.password);
    assert.ok((await vaultKeys(page)).includes('identity'));
    if (code === 'expired') {
      c().revokeTokens('chloé');
      c().closeUser('chloé', 1011);
    } else {
      c().closeUser('chloé', code);
    }
    await waitVisible(page, 'login-form');
    await page.waitForFunction((t) => document.getElementById('auth-lede').textContent === t, text);
    assert.equal(await storedToken(page), null, String(code));
    assert.deepEqual((await vaultKeys(page)).filter((k) => k !== 'trust'), [], String(code));
    assert.equal(await visible(page, 'app'), false);
  }
});

test('reconnection waits grow to 15 s, a failed probe counts, coming back online connects at once', { timeout: LIMIT }, async () => {
  const d = await world.device();
  const { page } = d;
  await page.goto(world.pageUrl);
  await login(world, d, 'bruno', fx.members.bruno.password);
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 1000);
  // Counts the close events of the page's sockets; the count moves in the
  // same task as the page's own close handler, which schedules the wait.
  await page.evaluate(() => {
    Math.random = () => 0.5;
    const Base = window.WebSocket;
    window.closedSockets = 0;
    window.WebSocket = class extends Base {
      constructor(...args) {
        super(...args);
        this.addEventListener('close', () => { window.closedSockets += 1; });
      }
    };
  });
  const closes = () => page.evaluate(() => window.closedSockets);
  const waitCloses = async (n, what) => {
    const end = Date.now() + 10000;
    while ((await closes()) < n) {
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await sleep(50);
    }
  };

  const probes = () => c().requests('/api/me').length;
  const upgrades = () => c().log.filter((e) => e.kind === 'upgrade').length;
  c().fail('/ws', { refuse: true });
  c().closeUser('bruno', 1011);
  // (That socket was opened before the counting began.)
  await page.waitForFunction(() => !document.getElementById('conn').hidden);
  // Five socket failures, then a failed probe, then more socket failures.
  const waits = [800, 1400, 2600, 5000, 9800, 15200, 15200, 15200];
  let closed = 0;
  for (const [i, wait] of waits.entries()) {
    const before = probes();
    const ups = upgrades();
    if (i === 5) c().fail('/api/me', { status: 503, body: {} }, { times: 1 });
    await page.clock.runFor(wait - 5);
    await sleep(150);
    assert.equal(probes(), before, `no probe before wait ${i} of ${wait} ms`);
    await page.clock.runFor(10);
    await c().waitFor(() => probes() === before + 1, { what: `probe ${i}` });
    if (i === 5) {
      // The probe failed: no socket, and the next wait is longer still.
      await sleep(500);
      assert.equal(upgrades(), ups);
    } else {
      await c().waitFor(() => upgrades() === ups + 1, { what: `socket ${i}` });
      await waitCloses(++closed, `close ${i}`);
    }
  }
  // A wait is pending: coming back online connects at once, without a probe.
  c().clearFailure('/ws');
  const before = probes();
  await page.evaluate(() => window.dispatchEvent(new Event('online')));
  await page.waitForFunction(() => document.getElementById('conn').hidden);
  assert.equal(probes(), before);
  assert.equal(c().clients('bruno').length, 1);
  // The counter is back to 0 after the ready frame: the next wait is short.
  c().closeUser('bruno', 1011);
  await waitCloses(++closed, 'close after reset');
  await page.clock.runFor(810);
  await c().waitFor(() => probes() === before + 1, { what: 'probe after reset' });
  await page.waitForFunction(() => document.getElementById('conn').hidden);
  // Its clock stays paused: it must not take part in the next tests.
  await d.close();
});

test('frames are handled in arrival order; bad JSON and unknown types are skipped; nothing is sent before ready', { timeout: LIMIT }, async () => {
  const d = await world.device();
  const { page } = d;
  await page.goto(world.pageUrl);
  await login(world, d, 'alice', fx.members.alice.password);
  const alice = fx.members.alice;
  const bruno = fx.members.bruno;
  const room = fx.rooms.general;

  // 50 more keys of the room, wrapped for alice.
  const extra = [];
  for (let i = 0; i < 50; i++) {
    const raw = Q.newChannelKey();
    const keyId = await Q.keyIdFor(raw);
    extra.push({ channelId: room.id, keyId, wrapped: await Q.wrapKey(raw, alice.publicKey, { channelId: room.id, keyId, userId: alice.id }) });
  }
  c().holdReady(true);
  const opened = c().log.filter((e) => e.kind === 'open').length;
  c().closeUser('alice', 1011);
  await c().waitFor(() => c().log.filter((e) => e.kind === 'open').length > opened, { what: 'new socket' });
  const active = c().framesIn('active', 'alice').length;

  // Before ready: the share this request asks for is refused by the link.
  c().push('alice', { t: 'keys:missing', items: [{ channelId: room.id, keyId: room.keyId, userId: bruno.id }] });
  await sleep(500);
  assert.equal(c().framesIn('keys:share', 'alice').length, 0);

  const ready = c().srv.readyFor(alice.id);
  ready.keys.mine.push(...extra);
  ready.keys.missing = [];
  const last = extra[49];
  c().push('alice', [
    ready,
    '{"t": "keys:missing", broken',
    { t: 'no-such-frame', items: [] },
    { t: 'constructor' },
    'null',
    { t: 'keys:missing', items: [{ channelId: room.id, keyId: last.keyId, userId: bruno.id }] },
  ]);
  for (const cl of c().clients('alice')) cl.ready = true;
  c().holdReady(false);
  const share = await c().waitFor(() => c().framesIn('keys:share', 'alice')[0], { what: 'keys:share' });
  assert.deepEqual(share.items.map((i) => [i.channelId, i.keyId, i.userId]), [[room.id, last.keyId, bruno.id]]);
  assert.equal(c().framesIn('keys:share', 'alice').length, 1);
  // The forced report after ready went out once.
  await c().waitFor(() => c().framesIn('active', 'alice').length === active + 1, { what: 'active' });
  // The page never saw an error.
  assert.deepEqual(d.problems.filter((p) => !p.includes('401')), []);
});

test('password change: this device stays, the other one ends with 4002, keys sealed again', { timeout: LIMIT }, async () => {
  const dora = await c().addUser({ username: 'dora', password: 'dora-secret-1' });
  const room = fx.rooms.general;
  c().srv.putEnvelope(room.id, room.keyId, dora.id,
    await Q.wrapKey(room.raw, dora.publicKey, { channelId: room.id, keyId: room.keyId, userId: dora.id }));
  const a = await world.device();
  const b = await world.device();
  for (const d of [a, b]) {
    await d.page.goto(world.pageUrl);
    await login(world, d, 'dora', 'dora-secret-1');
  }
  const submit = (current, next) => a.page.evaluate(([cur, nxt]) => {
    const f = document.getElementById('password-form');
    f.elements.current.value = cur;
    f.elements.next.value = nxt;
    f.querySelector('.form-error').textContent = '';
    f.requestSubmit();
  }, [current, next]);
  const error = () => a.page.waitForFunction(() => document.querySelector('#password-form .form-error').textContent)
    .then((h) => h.jsonValue());

  await submit('dora-secret-1', 'court');
  assert.equal(await error(), 'Le mot de passe doit faire au moins 8 caractères.');
  await submit('pas-le-bon', 'nouveau-secret-2');
  assert.equal(await error(), 'Le mot de passe actuel ne correspond pas.');
  assert.equal(c().requests('/api/password').length, 0);

  await submit('dora-secret-1', 'nouveau-secret-2');
  await b.page.waitForFunction(() => document.getElementById('auth-lede').textContent === 'Ton mot de passe a changé sur un autre appareil. Reconnecte-toi.');
  assert.equal(await storedToken(b.page), null);
  await a.page.waitForFunction(() => [...document.querySelectorAll('.toast')].some((t) => t.textContent === 'Mot de passe changé. Tes autres appareils sont déconnectés.'));
  assert.equal(await visible(a.page, 'app'), true);
  assert.equal(await a.page.evaluate(() => document.getElementById('password-form').elements.next.value), '');
  assert.equal(c().clients('dora').length, 1);
  const sent = c().requests('/api/password')[0].body;
  assert.deepEqual(sent.envelopes.map((e) => [e.channelId, e.keyId]), [[room.id, room.keyId]]);
  assert.notEqual(sent.envelopes[0].wrapped, undefined);

  // The re-sealed key is in use on this device: it can pass it on.
  c().push('dora', { t: 'keys:missing', items: [{ channelId: room.id, keyId: room.keyId, userId: fx.members.bruno.id }] });
  const share = await c().waitFor(() => c().framesIn('keys:share', 'dora')[0], { what: 'keys:share' });
  assert.equal(share.items[0].keyId, room.keyId);
  // And the new password is the one that logs in.
  await login(world, b, 'dora', 'nouveau-secret-2');
});

test('logout ends the login even when the server hangs; only the trust record and preferences stay', { timeout: LIMIT }, async () => {
  const d = await world.device();
  const { page } = d;
  await page.goto(world.pageUrl);
  await login(world, d, 'chloé', fx.members.chloé.password);
  await page.evaluate(() => localStorage.setItem('ostrel.theme', 'dark'));
  await vaultPut(page, 'trust', { owner: fx.members.chloé.id, pins: {}, verified: {} });
  c().fail('/api/logout', { hang: true });
  // the settings dialog goes and the button is off at once; a second click
  // sends no second logout
  await page.click('#open-settings');
  await page.click('#logout');
  assert.deepEqual(await page.evaluate(() => [
    document.getElementById('settings-dialog').open, document.getElementById('logout').disabled,
  ]), [false, true]);
  await page.evaluate(() => document.getElementById('logout').click());
  await waitVisible(page, 'login-form', 10000);
  assert.equal(await lede(page), 'Connecte-toi pour rejoindre la discussion.');
  // Signed out, the reconnection indicator is hidden (and stays so when the
  // application shows again at the next sign-in).
  assert.equal(await page.evaluate(() => document.getElementById('conn').hidden), true);
  const out = c().requests('/api/logout');
  assert.equal(out.length, 1);
  // A POST without fields: no body, no content type, but the login.
  assert.deepEqual([out[0].hasBody, out[0].contentType, out[0].authorization], [false, null, 'Bearer']);
  assert.equal(await storedToken(page), null);
  assert.deepEqual(await vaultKeys(page), ['trust']);
  const keys = await page.evaluate(() => Object.keys(localStorage));
  assert.ok(keys.includes('ostrel.theme'));
  assert.deepEqual(keys.filter((k) => !k.startsWith('ostrel.')), []);
  c().clearFailure('/api/logout');
  c().releaseHanging();
});

test('a probe still in flight when the sign-in panel shows changes nothing', { timeout: LIMIT }, async () => {
  const d = await world.device();
  const { page } = d;
  await page.goto(world.pageUrl);
  await login(world, d, 'bruno', fx.members.bruno.password);
  const probes = c().requests('/api/me').length;
  c().fail('/api/me', { delay: 2500 });
  c().closeUser('bruno', 1011);
  await c().waitFor(() => c().requests('/api/me').length > probes, { what: 'probe' });
  const opened = c().log.filter((e) => e.kind === 'open').length;
  await page.evaluate(() => document.getElementById('logout').click());
  await waitVisible(page, 'login-form');
  // The probe comes back (401: the token was revoked meanwhile) after the
  // panel showed: it neither rewrites the panel nor opens a socket.
  await sleep(3000);
  assert.equal(await lede(page), 'Connecte-toi pour rejoindre la discussion.');
  assert.equal(c().log.filter((e) => e.kind === 'open').length, opened);
  assert.equal(c().log.filter((e) => e.kind === 'upgrade' && e.at > Date.now() - 3000).length, 0);
});
