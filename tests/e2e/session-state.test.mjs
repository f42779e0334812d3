// What the session does to the client's keys and rooms, seen from inside the
// page: a test entry bundles the whole client and exposes its state. A later
// `ready` cannot change who a room's keys go to; a password change seals
// again the keys that arrive while it runs, and opens again the messages
// that were locked while the keys were replaced.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import * as Q from '../../dist/crypto.js';
import { startWorld, login, waitVisible, vaultKeys } from './session-support.mjs';
import { bundleEntry } from '../support/page-bundle.mjs';

const LIMIT = 120_000;

const ENTRY = `
import './page/main.js';
import { S, getBox } from './page/core/state.js';
import { K } from './page/crypto/vault.js';
import { api } from './page/core/api.js';
import * as keys from './page/crypto/keys.js';
import { resealKeys } from './page/features/account/account.js';
import { confirmBox, openLightbox } from './page/ui/dialogs.js';
window.__s = { S, K, getBox, api, keys, resealKeys, confirmBox, openLightbox };
`;

let world;
let fx;
before(async () => {
  const body = await bundleEntry(ENTRY, 'session-entry.js');
  world = await startWorld({ extra: { '/app.js': { body, type: 'text/javascript' } } });
  fx = await world.control.seed();
});
after(() => world.close());

const c = () => world.control;
const wrapFor = (room, user) => Q.wrapKey(room.raw, user.publicKey, { channelId: room.id, keyId: room.keyId, userId: user.id });

test("a later ready frame keeps a known room's kind and a private conversation's members", { timeout: LIMIT }, async () => {
  const d = await world.device();
  const { page } = d;
  await page.goto(world.pageUrl);
  await login(world, d, 'bruno', fx.members.bruno.password);
  const { dm, general } = fx.rooms;
  const { alice, bruno, chloé } = fx.members;
  const room = (id) => page.evaluate((i) => {
    const r = window.__s.S.channels.get(i);
    return r && { kind: r.kind, members: r.members, name: r.name, rotate: !!r.rotate };
  }, id);
  await page.evaluate((i) => { window.__s.S.channels.get(i).rotate = true; }, general.id);

  // The server turns the private conversation into an open room, then hands
  // it to another pair; a new room and a new name come through.
  const frames = [
    (f) => { const x = f.channels.find((r) => r.id === dm.id); x.kind = 'text'; x.members = []; },
    (f) => { f.channels.find((r) => r.id === dm.id).members = [bruno.id, chloé.id]; },
  ];
  for (const [i, change] of frames.entries()) {
    const frame = c().srv.readyFor(bruno.id);
    change(frame);
    frame.channels.find((r) => r.id === general.id).name = `renommé ${i}`;
    frame.channels.push({ id: 9000 + i, kind: 'dm', name: '', topic: '', members: [bruno.id, chloé.id], lastMessageId: 0, keyId: null });
    c().push('bruno', frame);
    await page.waitForFunction((n) => window.__s.S.channels.get(n), 9000 + i);
    assert.deepEqual(await room(dm.id), { kind: 'dm', members: [alice.id, bruno.id], name: '', rotate: false }, `frame ${i}`);
    assert.deepEqual(await room(general.id), { kind: 'text', members: [], name: `renommé ${i}`, rotate: false }, `frame ${i}`);
    assert.deepEqual((await room(9000 + i)).members, [bruno.id, chloé.id]);

    // Asked for the conversation's key on behalf of both, bruno shares it
    // with alice only.
    const shares = c().framesIn('keys:share', 'bruno').length;
    c().push('bruno', { t: 'keys:missing', items: [chloé, alice].map((u) => ({ channelId: dm.id, keyId: dm.keyId, userId: u.id })) });
    const share = await c().waitFor(() => c().framesIn('keys:share', 'bruno')[shares], { what: 'keys:share' });
    assert.deepEqual(share.items.map((it) => it.userId), [alice.id], `frame ${i}`);
  }
  await d.close();
});

test('password change: keys that arrive meanwhile are sealed again, locked messages open again', { timeout: LIMIT }, async () => {
  const erin = await c().addUser({ username: 'erin', password: 'erin-secret-1' });
  const { general, projets } = fx.rooms;
  c().srv.putEnvelope(general.id, general.keyId, erin.id, await wrapFor(general, erin));
  const d = await world.device();
  const { page } = d;
  await page.goto(world.pageUrl);
  await login(world, d, 'erin', 'erin-secret-1');

  // A key added to the held keys after the walk has started is sealed too.
  const late = { channelId: projets.id, keyId: projets.keyId, wrapped: await wrapFor(projets, erin) };
  const resealed = await page.evaluate(async (l) => {
    const { K, resealKeys } = window.__s;
    const name = l.channelId + ':' + l.keyId;
    const run = resealKeys(K.pub);
    K.wrapped.set(name, l.wrapped);
    const out = await run;
    K.wrapped.delete(name);
    return out.map((e) => [e.channelId, e.keyId]);
  }, late);
  assert.deepEqual(resealed, [[general.id, general.keyId], [projets.id, projets.keyId]]);

  // A message of the room that came in while the keys were being replaced,
  // and so could not be opened (in place of the room's loaded page).
  await page.waitForFunction((id) => window.__s.getBox(id).loaded, general.id);
  await page.evaluate(async (id) => {
    const { api, getBox } = window.__s;
    const { messages } = await api('GET', '/api/messages?channel=' + id);
    const m = messages[0];
    Object.assign(m, { locked: true, content: '' });
    getBox(id).list = [m];
  }, general.id);
  await page.evaluate(() => {
    const f = document.getElementById('password-form');
    f.elements.current.value = 'erin-secret-1';
    f.elements.next.value = 'erin-secret-2';
    f.requestSubmit();
  });
  await page.waitForFunction(() => [...document.querySelectorAll('.toast')].some((t) => t.textContent.startsWith('Mot de passe changé.')));
  const opened = await page.evaluate((id) => window.__s.getBox(id).list.map((m) => [m.locked, m.content]), general.id);
  assert.deepEqual(opened, [[false, 'Bienvenue dans le groupe !']]);
  await d.close();
});

test('a logout while a password change waits for the server keeps no identity', { timeout: LIMIT }, async () => {
  await c().addUser({ username: 'fanny', password: 'fanny-secret-1' });
  const d = await world.device();
  const { page } = d;
  await page.goto(world.pageUrl);
  await login(world, d, 'fanny', 'fanny-secret-1');
  const { salt } = c().user('fanny');
  // The change reaches the server after the logout here, whose own request
  // never came through (the logout gives up waiting): the server takes the
  // change, the device is logged out.
  c().fail('/api/password', { delay: 4500 }, { times: 1 });
  c().fail('/api/logout', { hang: true }, { times: 1 });
  await page.evaluate(() => {
    const f = document.getElementById('password-form');
    f.elements.current.value = 'fanny-secret-1';
    f.elements.next.value = 'fanny-secret-2';
    f.requestSubmit();
  });
  await c().waitFor(() => c().requests('/api/password').length === 1, { what: 'password request' });
  await page.evaluate(() => document.getElementById('logout').click());
  await waitVisible(page, 'login-form');
  await c().waitFor(() => c().user('fanny').salt !== salt, { what: 'the change on the server' });
  await page.waitForFunction(() => !document.getElementById('password-form').querySelector('button[type=submit]').disabled);
  assert.deepEqual((await vaultKeys(page)).filter((k) => k !== 'trust'), []);
  assert.equal(await page.evaluate(() => window.__s.K.priv), null);
  assert.equal(await page.evaluate(() => document.querySelectorAll('.toast').length), 0);
  assert.deepEqual(await page.evaluate(() => {
    const f = document.getElementById('password-form').elements;
    return [f.current.value, f.next.value];
  }), ['', '']);
  c().releaseHanging();
  await d.close();
});

test('a logout leaves no unsent text and no typed password in the page', { timeout: LIMIT }, async () => {
  await c().addUser({ username: 'gaston', password: 'gaston-secret-1' });
  const d = await world.device();
  const { page } = d;
  await page.goto(world.pageUrl);
  await login(world, d, 'gaston', 'gaston-secret-1');
  await page.evaluate(() => {
    window.__s.S.pending.set('n1', { nonce: 'n1', channelId: 1, text: 'pas encore parti' });
    const f = document.getElementById('password-form');
    f.elements.current.value = 'gaston-secret-1';
    f.elements.next.value = 'tapé mais jamais envoyé';
    document.getElementById('logout').click();
  });
  await waitVisible(page, 'login-form');
  assert.deepEqual(await page.evaluate(() => {
    const f = document.getElementById('password-form').elements;
    return [window.__s.S.pending.size, f.current.value, f.next.value];
  }), [0, '', '']);
  await d.close();
});

test('when a login ends, every dialog closes and every question, shown or queued, is answered no', { timeout: LIMIT }, async () => {
  await c().addUser({ username: 'hortense', password: 'hortense-secret-1' });
  const d = await world.device();
  const { page } = d;
  await page.goto(world.pageUrl);
  await login(world, d, 'hortense', 'hortense-secret-1');
  const openDialogs = () => page.evaluate(() => [...document.querySelectorAll('dialog[open]')].map((x) => x.id));
  await page.evaluate(() => {
    window.__answers = [];
    const ask = (q) => window.__s.confirmBox(q, 'Supprimer').then((a) => window.__answers.push([q, a]));
    document.getElementById('open-settings').click();
    window.__s.openLightbox('data:image/gif;base64,R0lGODlhAQABAAAAACw=', 'photo');
    ask('Première ?');
    ask('Seconde ?');
  });
  await page.waitForFunction(() => document.getElementById('confirm-dialog').open);
  assert.deepEqual((await openDialogs()).sort(), ['confirm-dialog', 'lightbox', 'settings-dialog']);
  c().closeUser('hortense', 4001);
  await waitVisible(page, 'login-form');
  await page.waitForFunction(() => window.__answers.length === 2);
  assert.deepEqual(await page.evaluate(() => window.__answers), [['Première ?', false], ['Seconde ?', false]]);
  assert.deepEqual(await openDialogs(), []);
  assert.equal(await page.evaluate(() => document.getElementById('lightbox-img').hasAttribute('src')), false);
  // the sign-in panel takes input, and the next login asks afresh
  await login(world, d, 'hortense', 'hortense-secret-1');
  await page.evaluate(() => { window.__s.confirmBox('Encore ?', 'OK').then((a) => window.__answers.push(['Encore ?', a])); });
  await page.waitForFunction(() => document.getElementById('confirm-dialog').open);
  await page.click('#confirm-ok');
  await page.waitForFunction(() => window.__answers.length === 3);
  assert.deepEqual(await page.evaluate(() => window.__answers[2]), ['Encore ?', true]);
  await d.close();
});

test('frames of a login that ended are not handled: the sign-in panel stays, nothing is marked connected', { timeout: LIMIT }, async () => {
  const d = await world.device();
  const { page } = d;
  await page.goto(world.pageUrl);
  const { bruno } = fx.members;
  const { general } = fx.rooms;
  // Envelopes enough to keep the dispatch busy for a while.
  const items = [];
  for (let i = 0; i < 150; i += 1) {
    const raw = Q.newChannelKey();
    const keyId = await Q.keyIdFor(raw);
    items.push({ channelId: general.id, keyId, wrapped: await Q.wrapKey(raw, bruno.publicKey, { channelId: general.id, keyId, userId: bruno.id }) });
  }
  for (let round = 0; round < 2; round += 1) {
    await login(world, d, 'bruno', bruno.password);
    // Two `ready` frames wait behind the envelopes, and the login ends
    // before they are handled.
    c().push('bruno', [{ t: 'keys', items }, c().srv.readyFor(bruno.id), c().srv.readyFor(bruno.id)]);
    c().closeUser('bruno', 4001);
    await waitVisible(page, 'login-form');
    await page.waitForTimeout(500);
    const state = await page.evaluate(() => ({
      login: !document.getElementById('login-form').hidden,
      unlock: !document.getElementById('unlock-form').hidden,
      lede: document.getElementById('auth-lede').textContent,
      me: window.__s.S.me,
      connected: window.__s.S.connected,
    }));
    assert.deepEqual(state, {
      login: true, unlock: false, lede: 'Connecte-toi pour rejoindre la discussion.', me: null, connected: false,
    }, `round ${round}`);
  }
  await d.close();
});
