// Notifications in the page with a recording native bridge: the mode, the
// focus rules, the texts handed to the desktop, the room that opens at the
// next focus, and the mode select of the settings dialog.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDesktopWorld, desktopDevice, calls } from './desktop-support.mjs';
import { CONTROLS, hex, plainLeak } from '../support/bidi-check.mjs';

const LIMIT = { timeout: 60_000 };
let world;
before(async () => { world = await startDesktopWorld(); });
after(() => world.close());

// A signed-in looking state: Bob (2) writes; rooms 10 (open), 12, and a
// private conversation 11.
async function device(config) {
  const d = await desktopDevice(world, config);
  // No login: once the start-up has shown the sign-in panel and its
  // request has been answered (a 401 that ends the login again, which
  // empties the state), the state is ours.
  await d.page.waitForFunction(() => !document.getElementById('auth').hidden);
  await d.page.waitForLoadState('networkidle');
  await d.page.evaluate(() => {
    const { S } = window.__n;
    S.me = { id: 1, username: 'moi' };
    S.users = new Map([[1, S.me], [2, { id: 2, username: 'Bob' }]]);
    S.channels = new Map([
      [10, { id: 10, kind: 'text', name: 'général' }],
      [11, { id: 11, kind: 'dm', name: '', members: [1, 2] }],
      [12, { id: 12, kind: 'text', name: 'autre' }],
    ]);
    S.current = 10;
  });
  return d;
}

// One new message; resolves once the listeners are done.
const deliver = (page, { mode, focus = { has: true, hidden: false }, mention = false, ...m }) => page.evaluate(
  async ([mode, focus, mention, m]) => {
    if (mode === undefined) localStorage.removeItem('ostrel.notif');
    else localStorage.setItem('ostrel.notif', mode);
    window.__focus = focus;
    window.__bridge.calls.length = 0;
    await window.__n.ctx.events.emit('message:new', { message: { userId: 2, channelId: 12, content: 'salut', ...m }, mention });
  }, [mode, focus, mention, m]);

const shown = async (page) => (await calls(page)).map(([name, args]) =>
  (name === 'notification.show' ? ['show', args.title, args.body] : name === 'window.request_user_attention' ? ['attention', args.kind] : [name]));

const AWAY = { has: false, hidden: false };
const HIDDEN = { has: true, hidden: true };

test('the mode, the focus and the author decide what reaches the desktop', LIMIT, async () => {
  const { page, problems } = await device();
  const notice = ['show', 'Bob dans #autre', 'salut'];
  const cases = [
    ['mentions by default: a plain message says nothing', {}, []],
    ['mentions by default: a mention notifies', { mention: true }, [notice]],
    ['all', { mode: 'all' }, [notice]],
    ['off, even a mention', { mode: 'off', mention: true }, []],
    ['an unknown stored mode acts as all', { mode: 'bizarre' }, [notice]],
    ['focused on the message room: nothing', { mode: 'all', channelId: 10 }, []],
    ['not focused, open room: notification and attention', { mode: 'all', channelId: 10, focus: AWAY },
      [['show', 'Bob dans #général', 'salut'], ['attention', 'informational']]],
    ['focused but hidden counts as not focused', { mode: 'all', focus: HIDDEN }, [notice, ['attention', 'informational']]],
    ['own message from another device', { mode: 'all', userId: 1, focus: AWAY }, []],
    ['private conversation: the name alone', { channelId: 11, mention: true }, [['show', 'Bob', 'salut']]],
    ['departed author', { mode: 'all', userId: 99 }, [['show', 'Ancien membre dans #autre', 'salut']]],
    ['locked, whatever the attachment', { mode: 'all', locked: true, content: '', attachment: { mime: 'image/png', name: 'a.png' } },
      [['show', 'Bob dans #autre', 'Nouveau message']]],
    ['body cleaned and cut', { mode: 'all', content: '```\ncode\n``` ||chut||\n\n' + 'a'.repeat(200) },
      [['show', 'Bob dans #autre', '(code) (spoiler) ' + 'a'.repeat(163)]]],
  ];
  for (const [why, c, expected] of cases) {
    await deliver(page, c);
    assert.deepEqual(await shown(page), expected, why);
  }
  assert.deepEqual(problems.filter((p) => p.startsWith('pageerror')), []);
});

test('names, texts and file names with direction controls reorder nothing of what reaches the desktop', LIMIT, async () => {
  const { page } = await device();
  const found = [];
  for (const c of CONTROLS) {
    await page.evaluate((c) => {
      const { S } = window.__n;
      S.users.set(3, { id: 3, username: `a${c}\u05d0z` });
      S.channels.set(13, { id: 13, kind: 'text', name: `s${c}\u05d0` });
    }, c);
    await deliver(page, { mode: 'all', userId: 3, channelId: 13, content: `salut ${c}\u05d0 toi` });
    const [[, title, body]] = await shown(page);
    await deliver(page, { mode: 'all', userId: 3, channelId: 13, content: '', attachment: { mime: 'application/pdf', name: `r${c}fdp.exe` } });
    const [[, , file]] = await shown(page);
    found.push(plainLeak(title, [' dans #']), plainLeak(body, []), file === `Fichier : r[${hex(c)}]fdp.exe` ? null : file);
  }
  assert.deepEqual(found.filter(Boolean), []);
});

test('the window that gets the focus opens the room of the last notification raised while away', LIMIT, async () => {
  const { page } = await device();
  const focus = () => page.evaluate(() => {
    window.__focus = { has: true, hidden: false };
    window.__n.events.length = 0;
    window.dispatchEvent(new Event('focus'));
    return window.__n.events;
  });
  // Two rooms while away: the later one opens, once.
  await deliver(page, { mode: 'all', channelId: 12, focus: AWAY });
  await deliver(page, { mode: 'all', channelId: 11, focus: AWAY });
  assert.deepEqual(await focus(), [['room:open', { channelId: 11 }]]);
  assert.deepEqual(await focus(), []);

  // A notification while focused elsewhere remembers nothing.
  await deliver(page, { mode: 'all', channelId: 12 });
  assert.deepEqual(await focus(), []);

  // A remembered room deleted meanwhile opens nothing and is forgotten.
  await deliver(page, { mode: 'all', channelId: 12, focus: AWAY });
  const room = await page.evaluate(() => { const r = window.__n.S.channels.get(12); window.__n.S.channels.delete(12); return r; });
  assert.deepEqual(await focus(), []);
  await page.evaluate((r) => window.__n.S.channels.set(12, r), room);
  assert.deepEqual(await focus(), []);
});

test('one notification per room; a click on one opens its room, and the focus it brings opens no other', LIMIT, async () => {
  const { page } = await device();
  await deliver(page, { mode: 'all', channelId: 12, focus: AWAY });
  const ids = async () => (await calls(page, 'notification.show')).map(([, args]) => args.id);
  assert.deepEqual(await ids(), [12]);
  await deliver(page, { mode: 'all', channelId: 11, focus: AWAY });
  assert.deepEqual(await ids(), [11]);

  // Room 11 is remembered for the focus; the click on room 12's opens 12,
  // whichever of the click and the focus the page hears first.
  const clickThenFocus = (first) => page.evaluate((first) => {
    window.__n.events.length = 0;
    const click = () => window.__bridge.onAction({ id: 12, action: 'default' });
    const focus = () => { window.__focus = { has: true, hidden: false }; window.dispatchEvent(new Event('focus')); };
    if (first === 'click') { click(); focus(); } else { focus(); click(); }
    return window.__n.events.map((e) => e[1].channelId);
  }, first);
  assert.deepEqual(await clickThenFocus('click'), [12]);
  await deliver(page, { mode: 'all', channelId: 11, focus: AWAY });
  assert.deepEqual((await clickThenFocus('focus')).at(-1), 12);

  // The room of a click that no longer exists opens nothing.
  assert.deepEqual(await page.evaluate(() => {
    window.__n.events.length = 0;
    window.__bridge.onAction({ id: 99, action: 'default' });
    return window.__n.events;
  }), []);
});

test('the desktop is never waited for, and its failures stay there', LIMIT, async () => {
  const { page, problems } = await device({ notifyFails: true, attentionFails: true });
  await deliver(page, { mode: 'all', focus: AWAY });
  assert.deepEqual((await shown(page)).map((c) => c[0]), ['show', 'attention']);
  // Both calls have failed; a rejection left unhandled then is reported
  // before one of ours made afterwards, which the page never handles.
  const unhandled = await page.evaluate(async () => {
    await window.__bridge.settled();
    const marker = new Error('marker');
    await new Promise((resolve) => {
      window.addEventListener('unhandledrejection', (e) => { if (e.reason === marker) { e.preventDefault(); resolve(); } });
      Promise.reject(marker);
    });
    return window.__bridge.unhandled.filter((r) => r !== marker).map(String);
  });
  assert.deepEqual(unhandled, [], 'no unhandled rejection');
  assert.deepEqual(problems.filter((p) => p.startsWith('pageerror')), []);

  // A show call that never answers holds nothing up.
  await page.evaluate(() => { window.ostrelNative.notification.sendNotification = () => new Promise(() => {}); });
  const settled = await page.evaluate(() => Promise.race([
    window.__n.ctx.events.emit('message:new', { message: { userId: 2, channelId: 12, content: 'x' }, mention: true }).then(() => 'settled'),
    new Promise((r) => setTimeout(r, 1000, 'held')),
  ]));
  assert.equal(settled, 'settled');
});

test('the mode select shows the stored mode and its hint, stores a change, and snaps back when storage fails', LIMIT, async () => {
  const { page } = await device();
  const HINT_ON = 'Les notifications arrivent tant que l’appli tourne, même fenêtre fermée : elle reste près de l’horloge, en bas à droite.';
  const HINT_OFF = 'Tu ne reçois aucune notification sur cet appareil.';
  const view = () => page.evaluate(() => {
    const s = document.getElementById('notif-mode');
    return {
      value: s.selectedIndex < 0 ? null : s.value,
      hint: document.getElementById('notif-hint').textContent,
      stored: localStorage.getItem('ostrel.notif'),
      buttons: ['notif-allow', 'notif-test'].map((id) => document.getElementById(id).hidden),
    };
  });
  const open = () => page.evaluate(async () => {
    await window.__n.ctx.events.emit('settings:open');
    const d = document.getElementById('settings-dialog');
    if (!d.open) d.showModal();
  });
  await open();
  assert.deepEqual(await view(), { value: 'mentions', hint: HINT_ON, stored: null, buttons: [true, true] });

  await page.selectOption('#notif-mode', 'off');
  assert.deepEqual(await view(), { value: 'off', hint: HINT_OFF, stored: 'off', buttons: [true, true] });
  await deliver(page, { mode: 'off', mention: true });
  assert.deepEqual(await shown(page), []);

  // A value from elsewhere selects nothing and reads like "all".
  await page.evaluate(() => localStorage.setItem('ostrel.notif', 'bizarre'));
  await open();
  assert.deepEqual(await view(), { value: null, hint: HINT_ON, stored: 'bizarre', buttons: [true, true] });

  // Storage that refuses the write: the select goes back to the stored mode.
  await page.evaluate(() => {
    localStorage.setItem('ostrel.notif', 'off');
    Storage.prototype.setItem = () => { throw new DOMException('full', 'QuotaExceededError'); };
  });
  await open();
  await page.selectOption('#notif-mode', 'all');
  assert.deepEqual(await view(), { value: 'off', hint: HINT_OFF, stored: 'off', buttons: [true, true] });
});

test('end to end: messages from a member notify, the own account from elsewhere never, and focus opens the room', { timeout: 120_000 }, async () => {
  const { Bot } = await import('../support/bot.mjs');
  const { login } = await import('./session-support.mjs');
  const fx = await world.control.seed();
  const { alice, bruno } = fx.members;
  const { general, projets, dm } = fx.rooms;
  const bot = async (m) => new Bot(world.server.url, { ...m, token: world.control.token(m.username) }).connect();
  const [ana, otherDevice] = [await bot(alice), await bot(bruno)];
  try {
    const d = await desktopDevice(world, {});
    const { page } = d;
    await login(world, d, 'bruno', bruno.password);
    await page.waitForFunction((id) => window.__n.S.current === id, general.id);
    const notices = () => page.evaluate(() => window.__bridge.calls
      .filter((c) => c[0] === 'notification.show' || c[0] === 'window.request_user_attention')
      .map(([name, args]) => (name === 'notification.show' ? [args.title, args.body] : 'attention')));
    const until = (n) => page.waitForFunction((k) => window.__bridge.calls
      .filter((c) => c[0] === 'notification.show').length >= k, n);

    // Mentions only, by default: a plain room message says nothing, a
    // mention does; the own account writing from elsewhere never notifies.
    await ana.say(projets.id, projets.keyId, 'rien pour toi');
    await otherDevice.say(projets.id, projets.keyId, '@bruno moi-même');
    await ana.say(projets.id, projets.keyId, '@bruno   regarde\n```\nx\n```');
    await until(1);
    assert.deepEqual(await notices(), [['alice dans #projets', '@bruno regarde (code)']]);

    // Away from the window: a private message notifies, asks for
    // attention, and its conversation opens at the next focus.
    await page.evaluate(() => { window.__focus = { has: false, hidden: false }; });
    await ana.say(dm.id, dm.keyId, 'tu es là ?');
    await until(2);
    assert.deepEqual((await notices()).slice(1), [['alice', 'tu es là ?'], 'attention']);
    await page.evaluate(() => { window.__focus = { has: true, hidden: false }; window.dispatchEvent(new Event('focus')); });
    await page.waitForFunction((id) => window.__n.S.current === id, dm.id);
  } finally {
    ana.close();
    otherDevice.close();
  }
});
