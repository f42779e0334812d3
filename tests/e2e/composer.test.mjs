// The composer in Chromium against the test chat server: Enter and the
// send button, input methods, the length limit, a lost link, the pending
// copy, the `send` and `edit` frames as a member reads them, edits started
// with ArrowUp, mention suggestions, typing marks and drafts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Bot, addBot } from '../support/bot.mjs';
import { composeWorld, member, openRoom, row, sent, sentNth, sleep, lastOwn } from './compose-support.mjs';

const LIMIT = 120_000;
let world;
let general;
let projets;
let bruno; // a simulated seed member who reads what alice sends
let alice; // alice's device, a mouse and keyboard

before(async () => {
  world = await composeWorld();
  ({ general, projets } = world.fx.rooms);
  const b = world.fx.members.bruno;
  bruno = await new Bot(world.server.url, { ...b, token: world.control.token('bruno') }).connect();
  alice = await member(world, 'alice', general.id);
});
after(async () => {
  bruno.close();
  await world.close();
});

const input = () => alice.page.locator('#input');
const value = () => input().inputValue();
const toast = (text) => alice.page.locator('.toast', { hasText: text }).first().waitFor();
const context = () => alice.page.evaluate(() => {
  const el = document.getElementById('composer-context');
  return el.hidden ? null : document.getElementById('context-text').textContent;
});
const reset = async () => {
  await alice.page.evaluate(() => window.__c.ctx.events.emit('compose:cancel', { restore: false }));
  await input().fill('');
};
// What bruno reads of alice's next message.
const nextFromAlice = () => bruno.next('message', (f) => f.message.userId === world.fx.members.alice.id);

test('Enter sends, Shift+Enter breaks the line; the send frame carries mentions, reply and nonce', { timeout: LIMIT }, async () => {
  await reset();
  const { page } = alice;
  const quoted = await page.evaluate(() => window.__c.getBox(window.__c.S.current).list[1]);
  await page.evaluate((id) => window.__c.ctx.events.emit('compose:reply', { id }), quoted.id);
  assert.equal(quoted.userId, world.fx.members.bruno.id);
  assert.equal(await context(), 'Réponse à bruno');
  await input().click();
  await page.keyboard.type('salut @bruno !');
  await page.keyboard.press('Shift+Enter');
  await page.keyboard.type('et @tous.');
  assert.equal(await value(), 'salut @bruno !\net @tous.');
  const before = sent(world, 'send', 'alice').length;
  const got = nextFromAlice();
  await page.keyboard.press('Enter');
  const frame = await sentNth(world, 'send', 'alice', before + 1);
  assert.deepEqual(frame.mentions, { users: [world.fx.members.bruno.id], everyone: true });
  assert.equal(frame.replyTo, quoted.id);
  assert.equal(frame.attachmentId, null);
  assert.match(frame.nonce, /^[0-9a-z]+$/);
  const echo = await got;
  assert.deepEqual(await bruno.read(echo.message), { t: 'salut @bruno !\net @tous.', r: quoted.id });
  // the composer is reset: field, reply bar, button
  assert.equal(await value(), '');
  assert.equal(await context(), null);
  assert.equal(await page.locator('#send').isDisabled(), true);
  await page.waitForFunction(() => window.__c.S.pending.size === 0);
});

test('blank text sends nothing; 4000 code units go, 4001 are refused with the text kept', { timeout: LIMIT }, async () => {
  await reset();
  const { page } = alice;
  const before = sent(world, 'send', 'alice').length;
  await input().fill('   \n  ');
  assert.equal(await page.locator('#send').isDisabled(), true);
  await input().press('Enter');
  // 4001 code units, 4000 characters: only the client itself can put that
  // in the field (the field's maxlength counts code units too)
  const long = '😀' + 'a'.repeat(3999);
  await input().evaluate((el, v) => { el.value = v; }, long);
  await input().press('Enter');
  await toast('Message trop long (4 000 caractères au maximum).');
  assert.equal(await value(), long);
  assert.equal(sent(world, 'send', 'alice').length, before);
  const exact = '😀' + 'a'.repeat(3998);
  await input().fill(exact);
  const got = nextFromAlice();
  await input().press('Enter');
  assert.equal((await bruno.read((await got).message)).t, exact);
  // the field itself refuses to grow beyond 4000
  await input().fill('a'.repeat(3999));
  await input().press('End');
  await page.keyboard.type('bc');
  assert.equal((await value()).length, 4000);
  await input().fill('');
});

test('an input method composing: Enter is left to it', { timeout: LIMIT }, async () => {
  await reset();
  const { page } = alice;
  await input().fill('にほん');
  const before = sent(world, 'send', 'alice').length;
  const prevented = await page.evaluate(() => {
    const e = new KeyboardEvent('keydown', { key: 'Enter', isComposing: true, bubbles: true, cancelable: true });
    document.getElementById('input').dispatchEvent(e);
    return e.defaultPrevented;
  });
  assert.equal(prevented, false);
  await sleep(300);
  assert.equal(sent(world, 'send', 'alice').length, before);
  assert.equal(await value(), 'にほん');
  await input().fill('');
});

test('the link down: text and reply stay; they survive the reconnection', { timeout: LIMIT }, async () => {
  await reset();
  const { page } = alice;
  const quoted = await page.evaluate(() => window.__c.getBox(window.__c.S.current).list[0].id);
  await page.evaluate((id) => window.__c.ctx.events.emit('compose:reply', { id }), quoted);
  await input().fill('hors ligne');
  world.control.fail('/ws', { refuse: true });
  world.control.closeUser('alice', 1012);
  await page.waitForFunction(() => !window.__c.S.connected);
  const before = sent(world, 'send', 'alice').length;
  await input().press('Enter');
  await toast('Pas de connexion. Réessaie dans un instant.');
  assert.equal(await value(), 'hors ligne');
  assert.match(await context(), /^Réponse à /);
  assert.equal(await page.evaluate(() => window.__c.S.pending.size), 0);
  world.control.clearFailure('/ws');
  await page.evaluate(() => window.__c.ctx.link.wake());
  await page.waitForFunction(() => window.__c.S.connected, null, { timeout: 30_000 });
  await page.waitForFunction((id) => window.__c.S.current === id && window.__c.getBox(id).loaded, general.id);
  assert.equal(await value(), 'hors ligne');
  assert.equal(sent(world, 'send', 'alice').length, before);
  await reset();
});

test('the pending copy shows at once, without tools, until the echo', { timeout: LIMIT }, async () => {
  await reset();
  const { page } = alice;
  world.control.holdFrames('send');
  try {
    await input().fill('en attente');
    await input().press('Enter');
    const pending = page.locator('#messages .msg.pending');
    await pending.waitFor();
    assert.match(await pending.textContent(), /en attente/);
    assert.equal(await pending.locator('.tools').count(), 0);
    assert.equal(await input().inputValue(), '');
    // no action acts on it
    await pending.click();
    assert.equal(await page.locator('#emoji-pop').evaluate((el) => el.matches(':popover-open')), false);
  } finally {
    world.control.releaseFrames('send');
  }
  await page.locator('#messages .msg.pending').waitFor({ state: 'detached' });
  const own = await lastOwn(page);
  assert.equal(own.content, 'en attente');
  assert.equal(await row(page, own.id).locator('.tools').count(), 1);
});

// Sends `text` from the composer of the open room.
async function say(text) {
  await input().fill(text);
  await input().press('Enter');
}
// Drops alice's link and waits until the reconnection has opened `roomId`.
async function dropLink(roomId) {
  const { page } = alice;
  world.control.closeUser('alice', 1012);
  await page.waitForFunction(() => !window.__c.S.connected);
  await page.waitForFunction(() => window.__c.S.connected, null, { timeout: 30_000 });
  await page.waitForFunction((id) => window.__c.S.current === id && window.__c.getBox(id).loaded, roomId);
}
const toastTexts = () => alice.page.evaluate(() => [...document.querySelectorAll('#toasts .toast')].map((t) => t.textContent));

test('messages never confirmed when the link dropped: each text goes back after its room\'s draft, in order, with a word to check that stays to be read', { timeout: LIMIT }, async () => {
  await reset();
  const { page } = alice;
  const sends = sent(world, 'send', 'alice').length;
  // the server takes the frames in but neither keeps nor echoes them, then
  // the link drops
  world.control.holdFrames('send');
  try {
    // one message, and the member types on: the draft stays first
    await say('Texte A');
    await input().fill('Texte B');
    await sentNth(world, 'send', 'alice', sends + 1);
    await dropLink(general.id);
    const one = 'La connexion a été coupée avant que ton message soit confirmé : vérifie qu’il est bien arrivé avant de le renvoyer.';
    await toast(one);
    assert.equal(await value(), 'Texte B\nTexte A');
    assert.equal(await page.locator('#messages .msg.pending').count(), 0);
    assert.equal(await page.locator('#send').isDisabled(), false);
    // still there when a short notice would have gone
    await sleep(4500);
    assert.ok((await toastTexts()).includes(one), 'the notice stays to be read');
    await page.evaluate(() => { for (const t of document.querySelectorAll('#toasts .toast')) t.remove(); });

    // two messages in « général » with a draft typed after them, then
    // another room opened, where one more is sent
    await reset();
    await say('un');
    await say('deux');
    await input().fill('brouillon');
    await openRoom(page, projets.id);
    await say('trois');
    await sentNth(world, 'send', 'alice', sends + 4);
    await dropLink(projets.id);
    await toast('La connexion a été coupée avant que tes messages soient confirmés : vérifie qu’ils sont bien arrivés avant de les renvoyer. Ton texte t’attend ici et dans #général.');
    assert.equal(await value(), 'trois');
    await openRoom(page, general.id);
    assert.equal(await value(), 'brouillon\nun\ndeux');
    assert.equal(await page.locator('#messages .msg.pending').count(), 0);
  } finally {
    world.control.clearFailure();
    // what the old link sent is dropped with it, never kept
    world.control.dropFrames('send');
  }
  await alice.page.evaluate(() => window.__c.drafts.clear());
  await reset();
});

test('ArrowUp edits the last own message; same text sends nothing; emptied asks to delete', { timeout: LIMIT }, async () => {
  await reset();
  const { page } = alice;
  const own = await lastOwn(page);
  await input().fill(' ');
  await input().press('ArrowUp');
  assert.equal(await context(), null, 'a space is content: the caret moves');
  await input().fill('brouillon');
  await input().fill('');
  await input().press('ArrowUp');
  assert.equal(await context(), 'Modification du message. Échap pour annuler, Entrée pour enregistrer.');
  assert.equal(await value(), own.content);
  const edits = sent(world, 'edit', 'alice').length;
  // the same text: nothing sent, the earlier text back (empty here)
  await input().press('Enter');
  assert.equal(await context(), null);
  await sleep(200);
  assert.equal(sent(world, 'edit', 'alice').length, edits);

  // emptied: the question, the edit stays open when refused
  await input().fill('gardé');
  await page.evaluate((id) => window.__c.ctx.events.emit('compose:edit', { id }), own.id);
  await input().fill('');
  await input().press('Enter');
  await page.locator('#confirm-dialog[open]').waitFor();
  assert.equal(await page.locator('#confirm-text').textContent(), 'Supprimer ce message ? Il disparaîtra pour tout le monde.');
  await page.locator('#confirm-dialog button[value=cancel]').click();
  assert.match(await context(), /^Modification du message/);

  // a real change: the edit frame, the earlier text back at once
  await input().fill('  corrigé  ');
  const got = bruno.next('message:edit', (f) => f.message.id === own.id);
  await input().press('Enter');
  assert.equal(await value(), 'gardé');
  assert.equal(await context(), null);
  const frame = await sentNth(world, 'edit', 'alice', edits + 1);
  assert.equal(frame.id, own.id);
  assert.deepEqual(await bruno.read((await got).message), { t: 'corrigé', r: null, e: own.id });
  await page.waitForFunction((id) => window.__c.getBox(window.__c.S.current).list.find((m) => m.id === id).content === 'corrigé', own.id);
  await reset();
});

test('an edit that could not be sent opens again with its text; a deleted answered message ends the reply', { timeout: LIMIT }, async () => {
  await reset();
  const { page } = alice;
  const own = await lastOwn(page);
  world.control.fail('/ws', { refuse: true });
  world.control.closeUser('alice', 1012);
  await page.waitForFunction(() => !window.__c.S.connected);
  try {
    // the link went down after the composer's own check: the job fails
    await page.evaluate(() => { window.__c.S.connected = true; });
    await input().press('ArrowUp');
    await input().fill('perdu ?');
    await input().press('Enter');
    await toast('Pas de connexion. Réessaie dans un instant.');
    await page.waitForFunction(() => document.getElementById('input').value === 'perdu ?');
    assert.match(await context(), /^Modification du message/);
    assert.equal(await page.evaluate(() => window.__c.S.editing), own.id);
  } finally {
    world.control.clearFailure('/ws');
    await page.evaluate(() => window.__c.ctx.link.wake());
  }
  await page.waitForFunction(() => window.__c.S.connected, null, { timeout: 30_000 });
  await reset();

  // a file picked, or already uploaded, while the failed edit was on its way
  // stays: the composer is left as it is and the edit is lost
  for (const done of [false, true]) {
    world.control.fail('/ws', { refuse: true });
    world.control.closeUser('alice', 1012);
    await page.waitForFunction(() => !window.__c.S.connected);
    try {
      await page.evaluate(() => { window.__c.S.connected = true; });
      await input().press('ArrowUp');
      await input().fill('perdu');
      await page.evaluate((done) => {
        // the failed job says so in a toast: counted from here
        window.__offline = 0;
        new MutationObserver((records) => {
          for (const r of records) for (const n of r.addedNodes) if (/Pas de connexion/.test(n.textContent)) window.__offline += 1;
        }).observe(document.getElementById('toasts'), { childList: true });
        document.getElementById('send').click();
        const file = new File(['x'], 'a.txt', { type: 'text/plain' });
        window.__c.S.upload = { file, done, xhr: null, attachment: done ? { id: 'a' } : null, meta: null, preview: null, kept: done };
        window.__upload = window.__c.S.upload;
      }, done);
      await page.waitForFunction(() => window.__offline > 0);
      assert.deepEqual(await page.evaluate(() => [
        window.__c.S.upload === window.__upload, window.__c.S.editing, document.getElementById('input').value,
      ]), [true, null, ''], `upload done: ${done}`);
      await page.evaluate(() => { window.__c.S.upload = null; });
    } finally {
      world.control.clearFailure('/ws');
      await page.evaluate(() => window.__c.ctx.link.wake());
    }
    await page.waitForFunction(() => window.__c.S.connected, null, { timeout: 30_000 });
    await reset();
  }

  const said = await bruno.say(general.id, general.keyId, 'bientôt effacé');
  await row(page, said.id).waitFor();
  await page.evaluate((id) => window.__c.ctx.events.emit('compose:reply', { id }), said.id);
  await input().fill('ma réponse');
  bruno.send({ t: 'delete', id: said.id });
  await row(page, said.id).waitFor({ state: 'detached' });
  assert.equal(await context(), null);
  assert.equal(await value(), 'ma réponse');
  await reset();
});

test('mention suggestions: online first, then by name; Tab inserts "@name " and sends no typing mark', { timeout: LIMIT }, async (t) => {
  await reset();
  const { page } = alice;
  const bots = [];
  for (const name of ['bérénice', 'Basile']) {
    const acc = await addBot(world.server, name);
    world.control.push('all', { t: 'user', user: { id: acc.id, username: name, color: 1, isAdmin: false, online: false, removed: false, publicKey: acc.publicKey } });
    bots.push(acc);
  }
  const online = await new Bot(world.server.url, bots[1]).connect(); // Basile online
  t.after(() => online.close());
  await page.waitForFunction(() => [...window.__c.S.users.values()].some((u) => u.username === 'Basile' && u.online));
  const names = () => page.locator('#mention-list .mention-opt').evaluateAll((els) => els.map((e) => [...e.children].slice(1).map((c) => c.textContent).join(' ')));
  await input().click();
  await page.keyboard.type('vu @b');
  // online first (Basile, and bruno whose simulated client is connected)
  assert.deepEqual(await names(), ['Basile', 'bruno', 'bérénice']);
  const selected = () => page.locator('#mention-list .mention-opt[aria-selected=true] > span:not(.chip)').textContent();
  assert.equal(await selected(), 'Basile');
  await page.keyboard.press('ArrowUp'); // wraps to the last
  assert.equal(await selected(), 'bérénice');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  const typing = sent(world, 'typing', 'alice').length;
  await page.keyboard.press('Tab');
  assert.equal(await value(), 'vu @bruno ');
  assert.equal(await page.locator('#mention-list').isHidden(), true);
  await sleep(200);
  assert.equal(sent(world, 'typing', 'alice').length, typing);

  // "@tou" lists nobody but the everyone entry; a letter before "@" opens nothing
  await input().fill('');
  await page.keyboard.type('@tou');
  assert.deepEqual(await names(), ['tous prévient tout le monde']);
  await page.keyboard.press('Enter');
  assert.equal(await value(), '@tous ');
  await page.keyboard.type('a@b');
  assert.equal(await page.locator('#mention-list').isHidden(), true);
  await input().fill('');
});

test('typing marks: one at once, then at most one every 3 s, none during an edit, one at once after a send', { timeout: LIMIT }, async () => {
  await reset();
  const { page } = alice;
  const count = () => sent(world, 'typing', 'alice').length;
  const t0 = Date.now() + 60_000;
  await page.clock.setFixedTime(t0);
  try {
    const start = count();
    await input().click();
    await page.keyboard.type('abc');
    await world.control.waitFor(() => count() === start + 1, { what: 'first typing' });
    // more than 3000 ms must pass: none at 3000 ms, one at 3001, none 1 ms
    // after that one. After each keystroke a frame of no meaning goes out
    // on the same link, so the server's log shows which keystroke sent one.
    const userId = world.control.user('alice').id;
    const from = world.control.log.length;
    for (const [at, key] of [[3000, 'd'], [3001, 'e'], [3002, 'f']]) {
      await page.clock.setFixedTime(t0 + at);
      await page.keyboard.type(key);
      await page.evaluate((n) => window.__c.ctx.link.send({ t: 'test:after', n }), at);
    }
    await world.control.waitFor(() => sent(world, 'test:after', 'alice').length === 3, { what: 'the last keystroke' });
    const order = world.control.log.slice(from)
      .filter((e) => e.kind === 'in' && e.userId === userId)
      .map((e) => (e.frame.t === 'typing' ? 'typing' : e.frame.n));
    assert.deepEqual(order, [3000, 'typing', 3001, 3002]);
    assert.deepEqual(sent(world, 'typing', 'alice').at(-1), { t: 'typing', channelId: general.id });
    await page.keyboard.press('Enter');
    await page.keyboard.type('g');
    await world.control.waitFor(() => count() === start + 3, { what: 'typing after a send' });
    // an edit sends none
    await input().fill('');
    await input().press('ArrowUp');
    await page.clock.setFixedTime(t0 + 60_000);
    await page.keyboard.type('g');
    await sleep(300);
    assert.equal(count(), start + 3);
  } finally {
    await reset();
  }
});

test('drafts: kept per room untrimmed, a blank one dropped, none stored during an edit', { timeout: LIMIT }, async () => {
  await reset();
  const { page } = alice;
  await input().fill('  mon brouillon\n');
  await openRoom(page, projets.id);
  assert.equal(await value(), '');
  await input().fill('   ');
  await openRoom(page, general.id);
  assert.equal(await value(), '  mon brouillon\n');
  await openRoom(page, projets.id);
  assert.equal(await page.evaluate((id) => window.__c.drafts.has(id), projets.id), false);
  // leaving during an edit keeps the draft stored before and ends the edit
  await openRoom(page, general.id);
  await input().fill('');
  await input().press('ArrowUp');
  await openRoom(page, projets.id);
  await openRoom(page, general.id);
  assert.equal(await value(), '  mon brouillon\n');
  assert.equal(await context(), null);
  await reset();
});

test('a touch screen: Enter breaks the line, only the button sends; the end of a login empties drafts', { timeout: LIMIT }, async () => {
  const d = await member(world, 'chloé', general.id, { hasTouch: true, isMobile: true });
  const { page } = d;
  const before = sent(world, 'send', 'chloé').length;
  await page.locator('#input').tap();
  await page.keyboard.type('ligne');
  await page.keyboard.press('Enter');
  await page.keyboard.type('deux');
  assert.equal(await page.locator('#input').inputValue(), 'ligne\ndeux');
  assert.equal(sent(world, 'send', 'chloé').length, before);
  await page.locator('#send').tap();
  await sentNth(world, 'send', 'chloé', before + 1);
  await page.locator('#input').fill('un brouillon');
  await openRoom(page, projets.id);
  await page.evaluate(() => window.__c.ctx.session.endLogin());
  assert.equal(await page.evaluate(() => window.__c.drafts.size), 0);
  assert.equal(await page.locator('#input').inputValue(), '');
  await d.close();
});
