// Live conversation in the real page: the echo of the user's own message,
// messages while the view is scrolled up, read marks, typing marks, history
// pages (older pages keep the view, a live message during a held page),
// mention badges and the title, and frames that do not hold together.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setup, rows, fromBottom, sleep } from './conv-harness.mjs';

// A room of `n` messages from ana, bob's device started and the room open.
async function busyRoom(t, n, { pageSize = 200, clock } = {}) {
  const w = await setup();
  t.after(() => w.close());
  w.srv.keys.pageSize = pageSize;
  const ana = await w.bot('ana');
  const bob = await w.device('bob', { clock });
  const r = await w.room('général', { members: [ana, bob] });
  const t0 = Date.now() - n * 1000;
  for (let i = 0; i < n; i++) await r.post(ana, `message ${i}\nsur deux lignes`, t0 + i * 1000);
  await ana.connect();
  await bob.start();
  await bob.page.waitForFunction(() => window.__c.getBox(window.__c.S.current).loaded && !document.getElementById('history-state').textContent.startsWith('Chargement'));
  return { w, ana, bob, r, page: bob.page };
}

const readsFrom = (w) => w.control.framesIn('read', 'bob');

test('the echo of an own message replaces its pending copy at the bottom; nothing counts as unread or a mention', async (t) => {
  const { w, r, page } = await busyRoom(t, 60);
  await page.evaluate(() => { document.getElementById('scroller').scrollTop = 0; });
  await page.evaluate(() => window.__c.send('me voilà @bob'));
  const echo = await w.control.waitFor(() => w.control.framesOut('message', 'bob').find((f) => f.nonce));
  await page.waitForFunction(() => !document.querySelector('#messages .msg.pending'));
  const list = (await rows(page)).filter((x) => x.kind === 'msg');
  assert.equal(list.filter((x) => x.text === 'me voilà @bob').length, 1);
  assert.equal(list.at(-1).id, String(echo.message.id));
  assert.ok(await fromBottom(page) < 2);
  const state = await page.evaluate((id) => ({
    read: window.__c.S.reads.get(id), mentions: window.__c.S.mentions.get(id) ?? 0,
    news: window.__c.events.filter(([n]) => n === 'message:new').length, title: document.title,
  }), r.id);
  assert.deepEqual(state, { read: echo.message.id, mentions: 0, news: 0, title: 'Ostrel' });
});

test('scrolled up: a message shows "Nouveaux messages" and keeps the view; the read mark waits for the bottom', async (t) => {
  const { w, ana, r, page } = await busyRoom(t, 60);
  await page.waitForTimeout(400);
  w.control.clearLog();
  await page.evaluate(() => { const s = document.getElementById('scroller'); s.scrollTop = 200; });
  await page.waitForFunction(() => !window.__c.C.stick);
  const said = await ana.say(r.id, r.keyId, 'du nouveau');
  await page.waitForFunction((id) => document.querySelector(`.msg[data-id="${id}"]`), said.id);
  assert.equal(await page.evaluate(() => document.getElementById('scroller').scrollTop), 200);
  assert.equal(await page.isVisible('#jump'), true);
  await sleep(500);
  assert.deepEqual(readsFrom(w), []);
  assert.equal(await page.evaluate(() => document.title), '• Ostrel');
  await page.click('#jump');
  await w.control.waitFor(() => readsFrom(w).length, { what: 'read frame' });
  assert.deepEqual(readsFrom(w), [{ t: 'read', channelId: r.id, messageId: said.id }]);
  assert.ok(await fromBottom(page) < 2);
  assert.equal(await page.isVisible('#jump'), false);
  await page.waitForFunction(() => document.title === 'Ostrel');
  // near the bottom means under 60 px
  const near = await page.evaluate(() => {
    const s = document.getElementById('scroller');
    const at = (d) => { s.scrollTop = s.scrollHeight - s.clientHeight - d; return window.__c.C.nearBottom(); };
    return [at(59), at(60)];
  });
  assert.deepEqual(near, [true, false]);
});

test('typing marks last 6 s after the last typing frame and end with the person\'s message', async (t) => {
  const { w, ana, r, page } = await busyRoom(t, 3, { clock: Date.now() });
  const typing = () => page.locator('#typing').textContent();
  const push = () => w.control.push('bob', { t: 'typing', channelId: r.id, userId: ana.id });
  push();
  await page.waitForFunction(() => document.getElementById('typing').textContent === 'ana écrit…');
  await page.clock.runFor(5000);
  // the second frame is in once the mark's timer is a new one
  // (functions with their argument: the page's policy forbids evaluating
  // a string, which Playwright's polling of a string condition does)
  const mark = (id) => window.__c.S.typing.get(window.__c.S.current)?.get(id);
  const first = await page.evaluate(mark, ana.id);
  push();
  await page.waitForFunction(({ id, before }) => window.__c.S.typing.get(window.__c.S.current)?.get(id) !== before,
    { id: ana.id, before: first });
  await page.clock.runFor(5500);
  assert.equal(await typing(), 'ana écrit…');
  await page.clock.runFor(600);
  assert.equal(await typing(), '');
  push();
  await page.waitForFunction(() => document.getElementById('typing').textContent === 'ana écrit…');
  await ana.say(r.id, r.keyId, 'fini');
  await page.waitForFunction(() => document.getElementById('typing').textContent === '');
});

test('an older page keeps the top row in place, one request at a time; a 404 ends paging quietly', async (t) => {
  const { w, r, page } = await busyRoom(t, 100, { pageSize: 30 });
  assert.equal(await page.locator('#messages .msg').count(), 30);
  w.control.clearLog();
  w.control.fail('/api/messages', { delay: 700 }, { times: 1 });
  const before = await page.evaluate(() => {
    const s = document.getElementById('scroller');
    s.scrollTop = 300;
    const row = document.querySelector('#messages .msg');
    // the text: the row itself loses its head once an older row of the
    // same author stands before it
    return { id: row.dataset.id, top: row.querySelector('.content').getBoundingClientRect().top };
  });
  // more scrolling near the top while the page is on its way
  for (const by of [-50, -50, -100]) {
    await sleep(100);
    await page.evaluate((v) => { document.getElementById('scroller').scrollTop += v; }, by);
  }
  await page.waitForFunction(() => document.querySelectorAll('#messages .msg').length === 60);
  const older = w.control.requests('/api/messages');
  assert.equal(older.length, 1);
  assert.equal(Number(older[0].query.before), Number(before.id));
  const after = await page.evaluate((id) => document.querySelector(`.msg[data-id="${id}"] .content`).getBoundingClientRect().top, before.id);
  // the scroll made during the wait moved the view by 200 px
  assert.ok(Math.abs(after - (before.top + 200)) <= 1, `${after} vs ${before.top + 200}`);

  // the room disappears on the server: no error, no further page
  w.control.fail('/api/messages', { status: 404, body: { error: 'Salon introuvable.' } });
  await page.evaluate(() => { document.getElementById('scroller').scrollTop = 0; });
  await w.control.waitFor(() => w.control.requests('/api/messages').length === 2);
  await page.waitForFunction(() => !window.__c.getBox(window.__c.S.current).loading);
  await page.evaluate(() => { document.getElementById('scroller').scrollTop = 10; });
  await sleep(300);
  assert.equal(w.control.requests('/api/messages').length, 2);
  assert.equal(await page.locator('#history-state').textContent(), '');
});

test('a room whose first page was not found shows its start once a later page comes', async (t) => {
  const w = await setup();
  t.after(() => w.close());
  const ana = await w.bot('ana');
  const bob = await w.device('bob');
  const a = await w.room('alpha', { members: [ana, bob] });
  const b = await w.room('beta', { members: [ana, bob] });
  await ana.connect();
  w.control.fail('/api/messages', { status: 404, body: { error: 'Salon introuvable.' } }, { times: 1 });
  await bob.start();
  await bob.page.waitForFunction((id) => window.__c.S.current === id && window.__c.getBox(id).gone && !window.__c.getBox(id).loading, a.id);
  assert.equal(await bob.page.locator('#history-state').textContent(), '');
  await bob.page.click(`#channels [data-channel="${b.id}"]`);
  await bob.page.click(`#channels [data-channel="${a.id}"]`);
  await bob.page.waitForFunction((id) => window.__c.getBox(id).loaded, a.id);
  assert.equal(await bob.page.locator('#history-state h3').textContent(), 'Bienvenue dans #alpha');
});

test('a live message during a held first page is shown once, after the page', async (t) => {
  const w = await setup();
  t.after(() => w.close());
  const ana = await w.bot('ana');
  const bob = await w.device('bob');
  const first = await w.room('général', { members: [ana, bob] });
  const r = await w.room('projets', { members: [ana, bob] });
  for (let i = 0; i < 5; i++) await r.post(ana, `ancien ${i}`);
  await ana.connect();
  await bob.start();
  await bob.page.waitForFunction((id) => window.__c.S.current === id && window.__c.getBox(id).loaded, first.id);
  w.control.fail('/api/messages', { delay: 800 }, { times: 1 });
  await bob.page.click(`#channels [data-channel="${r.id}"]`);
  await bob.page.waitForFunction(() => document.getElementById('history-state').textContent === 'Chargement des messages…');
  const live = await ana.say(r.id, r.keyId, 'pendant le chargement');
  await bob.page.waitForFunction(() => document.querySelectorAll('#messages .msg').length >= 6);
  await sleep(200);
  const texts = (await rows(bob.page)).filter((x) => x.kind === 'msg').map((x) => x.text);
  assert.deepEqual(texts, ['ancien 0', 'ancien 1', 'ancien 2', 'ancien 3', 'ancien 4', 'pendant le chargement']);
  assert.equal(await bob.page.locator(`.msg[data-id="${live.id}"]`).count(), 1);
});

test('mention badges: live mentions and private messages count, "99+" above 99, title and read frames clear them', async (t) => {
  const w = await setup();
  t.after(() => w.close());
  const ana = await w.bot('ana');
  const bob = await w.device('bob');
  const open = await w.room('général', { members: [ana, bob] });
  const r = await w.room('projets', { members: [ana, bob] });
  const dm = await w.room('', { kind: 'dm', members: [ana, bob], dmOf: [ana, bob] });
  w.srv.state.mentions.set(bob.id, new Map([[r.id, 98]]));
  await ana.connect();
  await bob.start();
  await bob.page.waitForFunction((id) => window.__c.S.current === id, open.id);
  const badge = (id) => bob.page.evaluate((i) => {
    const b = document.querySelector(`[data-channel="${i}"] .badge`);
    return b ? [b.textContent, b.getAttribute('aria-label')] : null;
  }, id);
  assert.deepEqual(await badge(r.id), ['98', '98 non lus pour toi']);
  await ana.say(r.id, r.keyId, 'rien pour toi');
  await ana.say(r.id, r.keyId, 'coucou @Bob.');
  await ana.say(r.id, r.keyId, '@tous réunion');
  await ana.say(dm.id, dm.keyId, 'en privé, sans mention');
  await bob.page.waitForFunction(() => document.title === '(101) Ostrel');
  assert.deepEqual(await badge(r.id), ['99+', '100 non lus pour toi']);
  assert.deepEqual(await badge(dm.id), ['1', '1 non lu pour toi']);
  const news = await bob.page.evaluate(() => window.__c.events.filter(([n]) => n === 'message:new').map(([, d]) => d.mention));
  assert.deepEqual(news, [false, true, true, true]);
  assert.equal(await bob.page.isVisible('#side-dot') || await bob.page.evaluate(() => !document.getElementById('side-dot').hidden), true);
  // read on another device
  w.control.push('bob', { t: 'read', channelId: r.id, messageId: w.srv.state.channels.get(r.id).lastId });
  await bob.page.waitForFunction(() => document.title === '(1) Ostrel');
  assert.equal(await badge(r.id), null);
  assert.equal(await bob.page.evaluate((i) => document.querySelector(`[data-channel="${i}"]`).classList.contains('unread'), r.id), false);
  // a logout leaves no rows, room list or count behind
  await bob.page.evaluate(() => window.__c.ctx.session.logout());
  await bob.page.waitForFunction(() => !document.getElementById('auth').hidden);
  const left = await bob.page.evaluate(() => [document.title, document.querySelectorAll('#messages li, #channels > li, #dms > li, #members *').length]);
  assert.deepEqual(left, ['Ostrel', 0]);
});

test('frames that do not hold together are dropped; a deleted open room opens the first text room, or none', async (t) => {
  const w = await setup();
  t.after(() => w.close());
  const ana = await w.bot('ana');
  const bob = await w.device('bob');
  const a = await w.room('alpha', { members: [ana, bob] });
  const b = await w.room('beta', { members: [ana, bob] });
  await ana.connect();
  await bob.start();
  await bob.page.waitForFunction((id) => window.__c.S.current === id && window.__c.getBox(id).loaded, a.id);
  w.control.push('bob', [
    { t: 'message', message: { id: 'x', channelId: a.id } },
    { t: 'reactions', messageId: 1, channelId: a.id, reactions: 'beaucoup' },
    { t: 'message', message: { id: 99999, channelId: 424242, userId: ana.id, createdAt: Date.now(), enc: { k: 'x', iv: 'y', ct: 'z' } } },
    { t: 'channel', channel: { id: 5000, name: 'sans genre' } },
    // a known room's frame is checked field by field too
    { t: 'channel', channel: { id: a.id, name: 42 } },
    { t: 'channel', channel: { id: a.id, lastMessageId: 'beaucoup' } },
    { t: 'channel', channel: { id: a.id, members: 'tous' } },
    { t: 'channel', channel: { id: a.id, topic: null } },
    { t: 'channel', channel: { id: a.id, name: 'renommé' }, createdBy: 'moi' },
    { t: 'presence', userId: ana.id, online: 'oui' },
  ]);
  await ana.say(a.id, a.keyId, 'toujours là');
  await bob.page.waitForFunction(() => [...document.querySelectorAll('#messages .content')].some((c) => c.textContent === 'toujours là'));
  assert.equal(await bob.page.evaluate(() => window.__c.S.channels.has(5000)), false);
  assert.deepEqual(await bob.page.evaluate((id) => {
    const r = window.__c.S.channels.get(id);
    return [r.name, typeof r.lastMessageId, r.members, typeof r.topic];
  }, a.id), ['alpha', 'number', [], 'string']);
  assert.ok(bob.problems.length >= 9 && bob.problems.every((p) => p.includes('dropped')), bob.problems.join('\n'));

  await bob.page.click(`#channels [data-channel="${b.id}"]`);
  w.control.push('bob', { t: 'channel:delete', id: b.id });
  await bob.page.waitForFunction((id) => window.__c.S.current === id, a.id);
  assert.equal(await bob.page.locator('.toast').first().textContent(), 'Le salon #beta a été supprimé.');
  w.control.push('bob', { t: 'channel:delete', id: a.id });
  await bob.page.waitForFunction(() => window.__c.S.current === null);
  const empty = await bob.page.evaluate(() => ({
    rows: document.querySelectorAll('#messages li').length,
    name: document.getElementById('channel-name').textContent,
    rooms: document.querySelectorAll('#channels li').length,
  }));
  assert.deepEqual(empty, { rows: 0, name: '', rooms: 0 });
});

test('opening a read room with a mention count clears it without a read frame; jumps to rendered rows only', async (t) => {
  const w = await setup();
  t.after(() => w.close());
  const ana = await w.bot('ana');
  const bob = await w.device('bob');
  const r = await w.room('général', { members: [ana, bob] });
  const m1 = await r.post(ana, 'un');
  await r.post(ana, 'deux');
  const last = w.srv.state.channels.get(r.id).lastId;
  w.srv.state.reads.set(bob.id, new Map([[r.id, last]]));
  w.srv.state.mentions.set(bob.id, new Map([[r.id, 2]]));
  await bob.start();
  await bob.page.waitForFunction(() => document.title === 'Ostrel' && !document.querySelector('#channels .badge'));
  await sleep(300);
  assert.deepEqual(w.control.framesIn('read', 'bob'), []);

  await bob.page.evaluate(() => window.__c.ctx.events.emit('jump:to', { id: 1 }));
  await bob.page.waitForFunction(() => [...document.querySelectorAll('.toast')].some((e) => e.textContent === 'Ce message est plus haut dans l’historique.'));
  await bob.page.evaluate((id) => window.__c.ctx.events.emit('jump:to', { id }), m1.id);
  assert.equal(await bob.page.evaluate((id) => document.querySelector(`.msg[data-id="${id}"]`).classList.contains('flash'), m1.id), true);
});
