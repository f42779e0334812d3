// Message actions in Chromium against the test chat server: reactions wait
// for the server, the palette's placement, long press on a touch screen
// (through real touch events), what each member is offered, deletion,
// and copying the raw text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Bot, addBot } from '../support/bot.mjs';
import { composeWorld, member, row, sent, sentNth, sleep, lastOwn } from './compose-support.mjs';

const LIMIT = 120_000;
let world;
let general;
let projets;
let bruno; // simulated seed member
let alice; // alice (an administrator) with a mouse
let ids;   // message ids written for these tests

before(async () => {
  world = await composeWorld();
  ({ general, projets } = world.fx.rooms);
  const b = world.fx.members.bruno;
  bruno = await new Bot(world.server.url, { ...b, token: world.control.token('bruno') }).connect();
  const fromBruno = await bruno.say(general.id, general.keyId, '**gras** et ||secret|| <b>');
  // a message in projets that nobody gave alice the key of
  const dora = await new Bot(world.server.url, await addBot(world.server, 'dora')).connect();
  dora.autoShare = false;
  const k = await dora.newKey(projets.id, [{ id: dora.id, publicKey: dora.publicKey }]);
  const locked = await dora.say(projets.id, k, 'illisible');
  dora.close();
  ids = { fromBruno: fromBruno.id, locked: locked.id };
  alice = await member(world, 'alice', general.id);
});
after(async () => {
  bruno.close();
  await world.close();
});

// Shows a row's tool bar (hover) and clicks one of its tools.
async function tool(page, id, label) {
  const r = row(page, id);
  await r.scrollIntoViewIfNeeded();
  await r.hover();
  // The bar stands out above its row: the whole of it takes the pointer
  // (where the view shows it), not just the part over its own row.
  const top = await r.locator('.tools').evaluate((bar) => {
    const b = bar.getBoundingClientRect();
    if (b.top < document.getElementById('scroller').getBoundingClientRect().top) return 'hidden';
    const at = document.elementFromPoint(b.left + b.width / 2, b.top + 2);
    return !!at && bar.contains(at);
  });
  if (top !== 'hidden') assert.equal(top, true, 'the top of the tool bar does not take the pointer');
  await r.locator(`.tools button[aria-label="${label}"]`).click();
}
const popOpen = (page) => page.locator('#emoji-pop').evaluate((el) => el.matches(':popover-open'));

// A long press at the middle of an element through touch events; `drift`
// moves the finger that far to the right (in px).
async function longPress(page, locator, drift = 0, hold = 600) {
  const cdp = await page.context().newCDPSession(page);
  const box = await locator.boundingBox();
  const x = Math.round(box.x + 20);
  const y = Math.round(box.y + box.height / 2);
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x, y }] });
  if (drift) {
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x: x + drift, y }] });
  }
  await sleep(hold);
  return async () => {
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    await cdp.detach();
  };
}
const sheetLabels = (page) => page.locator('#sheet-actions button').evaluateAll((els) => els.map((e) => e.textContent));

test('a tool bar at rest draws nothing and takes no pointer, its buttons where the drawn bar shows them; the keyboard reaches it and shows it', { timeout: LIMIT }, async () => {
  const { page } = alice;
  const id = ids.fromBruno;
  await row(page, id).evaluate((li) => li.scrollIntoView({ block: 'center' }));
  await page.mouse.move(1, 1);
  const look = () => row(page, id).evaluate((li) => {
    const bar = li.querySelector('.tools');
    const st = getComputedStyle(bar);
    const buttons = [...bar.querySelectorAll('button')].map((b) => {
      const box = b.getBoundingClientRect();
      const at = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      const drawn = st.opacity !== '0' && getComputedStyle(b, '::before').content !== 'none';
      return { top: box.top, left: box.left, drawn, hit: at === b || b.contains(at) };
    });
    return { shown: st.opacity === '1' && st.pointerEvents !== 'none' && st.backgroundColor !== 'rgba(0, 0, 0, 0)', buttons };
  });
  const rest = await look();
  assert.equal(rest.shown, false);
  for (const b of rest.buttons) assert.deepEqual([b.drawn, b.hit], [false, false]);
  // a key reaches the first tool, and the bar shows where it stood
  await row(page, id).locator('.tools button').first().focus();
  const focused = await look();
  assert.equal(focused.shown, true);
  assert.ok(focused.buttons.every((b) => b.drawn && b.hit), JSON.stringify(focused.buttons));
  assert.deepEqual(focused.buttons.map((b) => [b.top, b.left]), rest.buttons.map((b) => [b.top, b.left]));
  await page.evaluate(() => document.activeElement.blur());
  assert.equal((await look()).shown, false);
});

test('a reaction changes nothing until the server answers; clicking it again sends it again', { timeout: LIMIT }, async () => {
  const { page } = alice;
  const id = ids.fromBruno;
  world.control.holdFrames('react');
  try {
    await tool(page, id, 'Réagir');
    assert.equal(await popOpen(page), true);
    assert.equal(await row(page, id).evaluate((el) => el.classList.contains('tools-open')), true);
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), '👍');
    assert.equal(await page.locator('#emoji-pop button').count(), 24);
    await page.locator('#emoji-pop button[aria-label="🔥"]').click();
    assert.equal(await popOpen(page), false);
    assert.equal(await row(page, id).evaluate((el) => el.classList.contains('tools-open')), false);
    assert.deepEqual(await sentNth(world, 'react', 'alice', 1), { t: 'react', id, emoji: '🔥' });
    await sleep(200);
    assert.equal(await row(page, id).locator('.reaction').count(), 0);
  } finally {
    world.control.releaseFrames('react');
  }
  const mine = row(page, id).locator('.reaction[data-react="🔥"]');
  await mine.waitFor();
  assert.equal(await mine.getAttribute('aria-pressed'), 'true');
  world.control.holdFrames('react');
  try {
    await mine.click();
    assert.deepEqual(await sentNth(world, 'react', 'alice', 2), { t: 'react', id, emoji: '🔥' });
    assert.equal(await mine.count(), 1);
  } finally {
    world.control.releaseFrames('react');
  }
  await mine.waitFor({ state: 'detached' });
});

test('the list: a spoiler shows on a click or a key and stays; a reply reference jumps', { timeout: LIMIT }, async () => {
  const { page } = alice;
  const spoiler = row(page, ids.fromBruno).locator('.spoiler');
  await spoiler.click();
  assert.equal(await spoiler.evaluate((el) => el.classList.contains('shown')), true);
  assert.equal(await popOpen(page), false);
  // a redraw that leaves its row as it was keeps it shown; drawing the row
  // again (its author's colour changed) hides it; Enter on it shows it
  await page.evaluate(() => window.__c.ctx.events.emit('messages:redraw', { keepScroll: true }));
  assert.equal(await spoiler.evaluate((el) => el.classList.contains('shown')), true);
  const color = await page.evaluate((id) => window.__c.S.users.get(id).color, bruno.id);
  world.control.push('alice', { t: 'user', user: { id: bruno.id, color: (color + 1) % 8 } });
  await page.waitForFunction((id) => !document.querySelector(`#messages .msg[data-id="${id}"] .spoiler.shown`), ids.fromBruno);
  world.control.push('alice', { t: 'user', user: { id: bruno.id, color } });
  await page.waitForFunction(([id, c]) => document.querySelector(`#messages .msg[data-id="${id}"] .author`).dataset.color === String(c), [ids.fromBruno, color]);
  assert.equal(await spoiler.evaluate((el) => el.classList.contains('shown')), false);
  await spoiler.focus();
  await page.keyboard.press('Enter');
  assert.equal(await spoiler.evaluate((el) => el.classList.contains('shown')), true);

  const answer = await bruno.say(general.id, general.keyId, 'je cite', { replyTo: ids.fromBruno });
  await page.evaluate(() => { window.__jumps = []; window.__c.ctx.events.on('jump:to', (d) => window.__jumps.push(d.id)); });
  await row(page, answer.id).locator('.reply-ref').click();
  assert.deepEqual(await page.evaluate(() => window.__jumps), [ids.fromBruno]);
});

test('the palette opens below a button near the top and stays 8 px inside a narrow window', { timeout: LIMIT }, async () => {
  const { page } = alice;
  const first = await page.evaluate(() => window.__c.getBox(window.__c.S.current).list[0].id);
  // the first row brought to the very top of the list's view (room made
  // below it to scroll that far)
  await page.evaluate((id) => {
    const spacer = Object.assign(document.createElement('li'), { id: 'spacer' });
    spacer.style.height = '2000px';
    document.getElementById('messages').append(spacer);
    document.querySelector(`.msg[data-id="${id}"]`).scrollIntoView({ block: 'start' });
  }, first);
  await tool(page, first, 'Réagir');
  const place = () => page.evaluate(() => {
    const p = document.getElementById('emoji-pop').getBoundingClientRect();
    const b = document.querySelector('.msg.tools-open .tools button[data-action="react-pick"]').getBoundingClientRect();
    return {
      pop: { left: p.left, top: p.top, right: p.right, bottom: p.bottom, width: p.width, height: p.height },
      btn: { top: b.top, bottom: b.bottom, right: b.right }, w: innerWidth,
    };
  });
  let at = await place();
  // no room above this button for the palette as measured: it opens below
  assert.ok(at.pop.height > 0 && at.btn.top - 6 - at.pop.height < 8, `${at.pop.height} px high, button at ${at.btn.top}`);
  assert.equal(at.pop.top, at.btn.bottom + 6, 'below the button');
  assert.equal(at.pop.left, Math.max(8, at.btn.right - at.pop.width));
  await page.keyboard.press('Escape');
  assert.equal(await popOpen(page), false);
  await page.evaluate(() => document.getElementById('spacer').remove());
  // with room above (the newest message, at the bottom), it opens above
  const last = await page.evaluate(() => window.__c.getBox(window.__c.S.current).list.at(-1).id);
  await page.locator('#scroller').evaluate((el) => { el.scrollTop = el.scrollHeight; });
  await tool(page, last, 'Réagir');
  at = await place();
  assert.ok(at.btn.top - 6 - at.pop.height >= 8, `button at ${at.btn.top}`);
  assert.equal(at.pop.bottom, at.btn.top - 6, 'above the button');
  await page.keyboard.press('Escape');

  const size = page.viewportSize();
  await page.setViewportSize({ width: 300, height: 700 });
  try {
    await tool(page, ids.fromBruno, 'Réagir');
    at = await place();
    assert.equal(at.pop.left, 8);
    assert.ok(at.pop.right <= at.w - 8 + 0.5, `right edge ${at.pop.right} in a ${at.w} px window`);
    await page.keyboard.press('Escape');
  } finally {
    await page.setViewportSize(size);
  }
  assert.deepEqual(alice.problems.filter((p) => !p.includes('401')), []);
});

test('an administrator deletes any message but edits only their own (tool bar)', { timeout: LIMIT }, async () => {
  const { page } = alice;
  const actions = (id) => row(page, id).locator('.tools button').evaluateAll((els) => els.map((e) => e.dataset.action));
  assert.deepEqual(await actions(ids.fromBruno), ['react-pick', 'reply', 'delete']);
  await page.locator('#input').fill('à moi');
  await page.locator('#input').press('Enter');
  await page.waitForFunction(() => window.__c.S.pending.size === 0);
  const own = await lastOwn(page);
  assert.deepEqual(await actions(own.id), ['react-pick', 'reply', 'edit', 'delete']);
  // each tool shows its icon: a 16 px mask whose picture loads under the
  // page's policy and draws something, a different drawing for each tool
  await row(page, own.id).hover();
  const drawn = await row(page, own.id).locator('.tools button').evaluateAll((els) => Promise.all(els.map(async (b) => {
    const st = getComputedStyle(b, '::before');
    const url = /url\("?(.*?)"?\)$/.exec(st.maskImage || st.webkitMaskImage);
    if (!url) return `${b.dataset.action}: no mask`;
    const img = new Image(16, 16);
    img.src = url[1];
    await img.decode();
    const c = document.createElement('canvas');
    c.width = 32;
    c.height = 32;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0, 32, 32);
    const alpha = [...g.getImageData(0, 0, 32, 32).data].filter((v, i) => i % 4 === 3 && v > 0).length;
    return `${st.width} ${st.height} ${alpha > 20 ? 'drawn' : 'empty'} ${url[1].length}`;
  })));
  assert.ok(drawn.every((d) => d.startsWith('16px 16px drawn ')), drawn.join(', '));
  assert.equal(new Set(drawn).size, 4, drawn.join(', '));
  // reply and edit go to the composer
  await tool(page, ids.fromBruno, 'Répondre');
  assert.equal(await page.locator('#context-text').textContent(), 'Réponse à bruno');
  await tool(page, own.id, 'Modifier');
  assert.equal(await page.locator('#input').inputValue(), 'à moi');
  await page.locator('#input').press('Escape');
});

test('deleting the message being edited: asked first, the edit ends with the earlier text, the row goes with the server frame', { timeout: LIMIT }, async () => {
  const { page } = alice;
  await page.locator('#input').fill('mon texte');
  await page.locator('#input').press('Enter');
  await page.waitForFunction(() => window.__c.S.pending.size === 0);
  const own = await lastOwn(page);
  await page.locator('#input').fill('avant');
  await tool(page, own.id, 'Modifier');
  assert.equal(await page.locator('#input').inputValue(), 'mon texte');
  // refused: nothing sent, still editing
  await tool(page, own.id, 'Supprimer');
  await page.locator('#confirm-dialog button[value=cancel]').click();
  assert.equal(await page.locator('#composer-context').isVisible(), true);
  world.control.holdFrames('delete');
  try {
    await tool(page, own.id, 'Supprimer');
    assert.equal(await page.locator('#confirm-text').textContent(), 'Supprimer ce message ? Il disparaîtra pour tout le monde.');
    assert.equal(await page.locator('#confirm-ok').textContent(), 'Supprimer');
    await page.locator('#confirm-ok').click();
    assert.deepEqual(await sentNth(world, 'delete', 'alice', 1), { t: 'delete', id: own.id });
    assert.equal(await page.locator('#input').inputValue(), 'avant');
    assert.equal(await page.locator('#composer-context').isHidden(), true);
    await sleep(200);
    assert.equal(await row(page, own.id).count(), 1);
  } finally {
    world.control.releaseFrames('delete');
  }
  await row(page, own.id).waitFor({ state: 'detached' });
  await page.locator('#input').fill('');
});

test('touch: a long press opens the sheet (10 px of drift still does, 10.5 does not); the lift does not act on it', { timeout: LIMIT }, async () => {
  const d = await member(world, 'alice', general.id, { hasTouch: true, isMobile: true, viewport: { width: 400, height: 800 } });
  const { page } = d;
  await d.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: world.pageUrl });
  const target = row(page, ids.fromBruno).locator('.content');
  await target.scrollIntoViewIfNeeded();
  assert.equal(await row(page, ids.fromBruno).locator('.tools').count(), 0);

  let lift = await longPress(page, target, 10.5);
  await lift();
  assert.equal(await page.locator('#sheet').evaluate((el) => el.open), false);
  assert.equal(await row(page, ids.fromBruno).evaluate((el) => el.classList.contains('pressed')), false);

  // pressing on the spoiler opens nothing
  lift = await longPress(page, row(page, ids.fromBruno).locator('.spoiler'));
  await lift();
  assert.equal(await page.locator('#sheet').evaluate((el) => el.open), false);

  lift = await longPress(page, target, 10);
  assert.equal(await page.locator('#sheet').evaluate((el) => el.open), true);
  // the click the lift makes lands on the sheet: swallowed (the click is made
  // right at the release, as the engine makes it, whatever the machine's load)
  await page.evaluate(() => document.addEventListener('pointerup', () => {
    document.querySelector('#sheet-actions button').click();
  }, { once: true, capture: true }));
  await lift();
  assert.equal(await page.locator('#sheet').evaluate((el) => el.open), true);
  assert.equal(await page.locator('#composer-context').isHidden(), true);
  assert.deepEqual(await page.locator('#sheet-reactions button').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label'))),
    ['Réagir 👍', 'Réagir ❤️', 'Réagir 😂', 'Réagir 😮', 'Réagir 😢', 'Réagir 🔥']);
  assert.deepEqual(await sheetLabels(page), ['Répondre', 'Copier le texte', 'Supprimer']);
  await sleep(150);
  // a tap a moment later acts: copy gives the raw text
  await page.locator('#sheet-actions button', { hasText: 'Copier le texte' }).tap();
  await page.locator('.toast', { hasText: 'Texte copié.' }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '**gras** et ||secret|| <b>');
  assert.equal(await page.locator('#sheet').evaluate((el) => el.open), false);

  // a locked message: no copy; an administrator may still delete it
  await page.evaluate((id) => window.__c.ctx.events.emit('room:open', { channelId: id }), projets.id);
  await row(page, ids.locked).waitFor();
  lift = await longPress(page, row(page, ids.locked));
  await lift();
  assert.deepEqual(await sheetLabels(page), ['Répondre', 'Supprimer']);
  await sleep(150);
  await page.locator('#sheet-reactions button').first().tap();
  assert.deepEqual(await sentNth(world, 'react', 'alice', sent(world, 'react', 'alice').length), { t: 'react', id: ids.locked, emoji: '👍' });
  assert.deepEqual(d.problems.filter((p) => !p.includes('401')), []);
  await d.close();
});

test('a member who is not an administrator: edit and delete on their own messages only', { timeout: LIMIT }, async () => {
  const d = await member(world, 'chloé', general.id);
  const { page } = d;
  const actions = (id) => row(page, id).locator('.tools button').evaluateAll((els) => els.map((e) => e.dataset.action));
  assert.deepEqual(await actions(ids.fromBruno), ['react-pick', 'reply']);
  const hers = await page.evaluate(() => window.__c.getBox(window.__c.S.current).list.find((m) => m.userId === window.__c.S.me.id).id);
  assert.deepEqual(await actions(hers), ['react-pick', 'reply', 'edit', 'delete']);
  await d.close();
});
