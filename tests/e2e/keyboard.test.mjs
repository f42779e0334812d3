// Keyboard and screen-reader use of the room view: the drawers of a narrow
// window, the focus across redraws, pictures, the tool bar's row and names,
// the confirmation's name, the reaction palette and the colour picker, what
// is announced, spoilers, unread rooms and the main landmark. The tests
// share one group and run in order, in Chromium and, with
// OSTREL_E2E_ENGINE=webkit, in WebKitGTK (the program's engine), with the
// keys and the mouse of the window system; accessible names and roles are
// read from Chromium's tree only.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { livedIn, row, focused, openRoom } from './a11y-support.mjs';
import { engine } from '../support/webkit-page.mjs';

const LIMIT = 120_000;
const chromium = engine() === 'chromium';
let world;

before(async () => { world = await livedIn(); });
after(() => world?.w.close());

const reacts = (who = 'alice') => world.w.control.framesIn('react', who);
const inert = (page, id) => page.evaluate((i) => document.getElementById(i).inert, id);
const expanded = (page, id) => page.locator(`#${id}`).getAttribute('aria-expanded');
const waitFocus = (page, want) => page.waitForFunction((w) => {
  const el = document.activeElement;
  if (!el || el === document.body) return w === 'body';
  const r = el.closest('.msg');
  const what = el.id || el.getAttribute('data-action') || el.getAttribute('data-react') || el.getAttribute('aria-label') || el.tagName.toLowerCase();
  return (r ? `${r.getAttribute('data-id')}:${what}` : what) === w;
}, want, { timeout: 10_000 }).catch(async () => assert.equal(await focused(page), want));

test('narrow window: a drawer takes the focus, keeps it, makes the page behind inert and gives it back', { timeout: LIMIT }, async () => {
  const { page, general, detente } = world;
  await page.setViewportSize({ width: 380, height: 800 });
  try {
    assert.equal(await expanded(page, 'open-side'), 'false');
    await page.locator('#open-side').focus();
    await page.keyboard.press('Enter');
    await waitFocus(page, 'new-channel');
    assert.deepEqual([await expanded(page, 'open-side'), await inert(page, 'chat'), await inert(page, 'side')], ['true', true, false]);
    // round the drawer's controls both ways, never behind it
    await page.keyboard.press('Shift+Tab');
    await waitFocus(page, 'open-settings');
    await page.keyboard.press('Tab');
    await waitFocus(page, 'new-channel');
    // Shift+Tab as WebKitGTK reports it: key "Unidentified", code "Tab"
    // (its own Shift+Tab, in WebKitGTK)
    if (chromium) {
      const cdp = await page.context().newCDPSession(page);
      const backTab = { key: 'Unidentified', code: 'Tab', windowsVirtualKeyCode: 9, modifiers: 8 };
      await cdp.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', ...backTab });
      await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', ...backTab });
      await cdp.detach();
    } else {
      await page.keyboard.press('Shift+Tab');
    }
    await waitFocus(page, 'open-settings');
    await page.keyboard.press('Escape');
    await waitFocus(page, 'open-side');
    assert.deepEqual([await expanded(page, 'open-side'), await inert(page, 'chat'), await page.locator('#scrim').isHidden()], ['false', false, true]);

    // the members drawer: its first member, then back to its button
    await page.locator('#toggle-members').focus();
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement.matches('#members .member'));
    assert.deepEqual([await expanded(page, 'toggle-members'), await inert(page, 'chat'), await inert(page, 'side')], ['true', true, true]);
    await page.keyboard.press('Escape');
    await waitFocus(page, 'toggle-members');
    assert.equal(await expanded(page, 'toggle-members'), 'false');

    // a room chosen in the drawer: the drawer closes, the composer writes there
    await page.locator('#open-side').click();
    await page.locator(`#channels [data-channel="${detente.id}"]`).focus();
    await page.keyboard.press('Enter');
    await page.waitForFunction((id) => window.__c.S.current === id, detente.id);
    await waitFocus(page, 'input');
    assert.equal(await inert(page, 'chat'), false);

    // widened past the phone layout with the drawer open: the sidebar is a
    // column again, and nothing stays covered
    await page.locator('#open-side').click();
    await page.setViewportSize({ width: 900, height: 800 });
    await page.waitForFunction(() => document.getElementById('scrim').hidden && !document.getElementById('chat').inert);
  } finally {
    await page.setViewportSize({ width: 1280, height: 800 });
    await openRoom(page, general.id);
  }
});

test('a reaction pressed with Enter keeps the focus through the server\'s answer, or hands it on when it goes', { timeout: LIMIT }, async () => {
  const { page, said } = world;
  const id = said.chloe.id;
  const thumbs = row(page, id).locator('[data-react="👍"]');
  const before = await thumbs.elementHandle();
  await thumbs.focus();
  await page.keyboard.press('Enter');
  await page.waitForFunction((i) => document.querySelector(`#messages .msg[data-id="${i}"] [data-react="👍"]`).getAttribute('aria-pressed') === 'true', id);
  assert.equal(await before.evaluate((el) => el.isConnected), false, 'the reactions were drawn again');
  await waitFocus(page, `${id}:👍`);
  // alice's own reaction, alone under the message, taken back: the control
  // that now stands in its place
  await page.keyboard.press('Tab');
  await waitFocus(page, `${id}:🎉`);
  await row(page, id).locator('[data-action="react-pick"]').focus();
  await page.keyboard.press('Enter');
  await page.locator('#emoji-pop button[aria-label="🔥"]').click();
  const fire = row(page, id).locator('[data-react="🔥"]');
  await fire.waitFor();
  await fire.focus();
  await page.keyboard.press('Enter');
  await fire.waitFor({ state: 'detached' });
  await waitFocus(page, `${id}:react-pick`);
  assert.equal(reacts().length, 3);
});

test('a confirmed deletion: named by its question, the focus goes to the next row, else to the composer', { timeout: LIMIT }, async () => {
  const { page, said } = world;
  await row(page, said.own.id).locator('[data-action="delete"]').focus();
  await page.keyboard.press('Enter');
  const question = 'Supprimer ce message ? Il disparaîtra pour tout le monde.';
  const dialog = page.locator('#confirm-dialog[open]');
  await dialog.waitFor();
  if (chromium) assert.equal(await page.getByRole('dialog', { name: question }).count(), 1);
  await page.locator('#confirm-ok').focus();
  await page.keyboard.press('Enter');
  await row(page, said.own.id).waitFor({ state: 'detached' });
  await waitFocus(page, `${said.after.id}:react-pick`);

  // the last message of the room: the composer
  await page.evaluate(() => window.__c.send('dernier mot'));
  const last = await page.waitForFunction(() => {
    const rows = [...document.querySelectorAll('#messages .msg:not(.pending)')];
    const r = rows.at(-1);
    return r && r.textContent.includes('dernier mot') && r.dataset.id;
  });
  const lastId = await last.jsonValue();
  await row(page, lastId).locator('[data-action="delete"]').focus();
  await page.keyboard.press('Enter');
  await dialog.waitFor();
  await page.locator('#confirm-ok').click();
  await row(page, lastId).waitFor({ state: 'detached' });
  await waitFocus(page, 'input');
});

test('a picture is a tab stop, and Enter opens it in the viewer as a click does', { timeout: LIMIT }, async () => {
  const { page, said } = world;
  const img = row(page, said.picture.id).locator('img[data-zoom]');
  await row(page, said.reply.id).locator('.reply-ref').focus();
  // from the reply reference of the row before, Tab walks the controls of
  // the rows to the picture
  for (let i = 0; i < 8 && await focused(page) !== `${said.picture.id}:img`; i++) await page.keyboard.press('Tab');
  await waitFocus(page, `${said.picture.id}:img`);
  if (chromium) assert.equal(await page.getByRole('button', { name: 'affiche.png' }).count(), 1);
  for (const key of ['Enter', 'Space']) {
    await page.keyboard.press(key);
    await page.locator('#lightbox[open]').waitFor();
    assert.equal(await page.locator('#lightbox-img').getAttribute('alt'), 'affiche.png');
    await page.keyboard.press('Escape');
    await page.locator('#lightbox').waitFor({ state: 'hidden' });
    await waitFocus(page, `${said.picture.id}:img`);
  }
  assert.equal(await img.evaluate((el) => getComputedStyle(el).outlineStyle), 'solid', 'a focus ring shows');
});

test('a row whose tool bar holds the focus looks hovered; its tools name the author, their look unchanged', { timeout: LIMIT }, async () => {
  const { page, said } = world;
  const bg = (id) => row(page, id).evaluate((el) => getComputedStyle(el).backgroundColor);
  await page.mouse.move(0, 0);
  const rest = await bg(said.chloe.id);
  await row(page, said.chloe.id).hover();
  const hovered = await bg(said.chloe.id);
  assert.notEqual(hovered, rest);
  await page.mouse.move(0, 0);
  await row(page, said.chloe.id).locator('[data-action="reply"]').focus();
  assert.equal(await bg(said.chloe.id), hovered);
  const tools = row(page, said.chloe.id).locator('.tools');
  assert.equal(await tools.evaluate((el) => getComputedStyle(el).opacity), '1');
  // names: the action and the author, one each; tooltips as before
  const names = [['Réagir', 'Réagir au message écrit par chloé'], ['Répondre', 'Répondre au message écrit par chloé']];
  for (const [title, name] of chromium ? names : []) {
    const b = row(page, said.chloe.id).getByRole('button', { name, exact: true });
    assert.equal(await b.count(), 1, name);
    assert.equal(await b.getAttribute('title'), title);
  }
  if (chromium) assert.equal(await row(page, said.after.id).getByRole('button', { name: 'Supprimer le message écrit par bruno', exact: true }).count(), 1);
  await page.evaluate(() => document.activeElement.blur());
});

test('the palette: one tab stop with the arrow keys of its grid; a pick, Tab or Escape give the focus back', { timeout: LIMIT }, async () => {
  const { page, said } = world;
  const id = said.after.id;
  const react = row(page, id).locator('[data-action="react-pick"]');
  const openFromKeys = async () => {
    await react.focus();
    await page.keyboard.press('Enter');
    await page.locator('#emoji-pop:popover-open').waitFor();
    await waitFocus(page, '👍');
  };
  await openFromKeys();
  assert.equal(await page.locator('#emoji-pop button[tabindex="0"]').count(), 1);
  // the focus is in the palette: the row looks hovered all the same
  assert.notEqual(await row(page, id).evaluate((el) => getComputedStyle(el).backgroundColor), 'rgba(0, 0, 0, 0)');
  // keys from 👍 (first of three lines of eight)
  const moves = [['ArrowRight', '❤️'], ['ArrowDown', '🎉'], ['ArrowDown', '🥲'], ['ArrowDown', '🥲'], ['End', '🎮'],
    ['ArrowRight', '🎮'], ['Home', '😎'], ['ArrowLeft', '🤔'], ['Control+Home', '👍'], ['ArrowUp', '👍'], ['Control+End', '🎮']];
  for (const [key, want] of moves) {
    await page.keyboard.press(key);
    await waitFocus(page, want);
  }
  assert.equal(await page.locator('#emoji-pop button[tabindex="0"]').count(), 1);
  await page.keyboard.press('Enter');
  await page.locator('#emoji-pop').waitFor({ state: 'hidden' });
  assert.deepEqual(reacts().at(-1), { t: 'react', id, emoji: '🎮' });
  await waitFocus(page, `${id}:react-pick`);

  // Tab leaves it closed, going on from "Réagir"; Escape too
  await openFromKeys();
  await page.keyboard.press('Tab');
  await page.locator('#emoji-pop').waitFor({ state: 'hidden' });
  await waitFocus(page, `${id}:reply`);
  await openFromKeys();
  await page.keyboard.press('Escape');
  await page.locator('#emoji-pop').waitFor({ state: 'hidden' });
  await waitFocus(page, `${id}:react-pick`);
  // the focus moved elsewhere by any other way closes it
  await openFromKeys();
  await page.locator('#input').focus();
  await page.locator('#emoji-pop').waitFor({ state: 'hidden' });
  assert.equal(await row(page, id).evaluate((el) => el.classList.contains('tools-open')), false);

  // with the mouse, from the composer: the pick puts the focus back there,
  // and no tool bar stays shown once the pointer has gone
  await page.locator('#input').focus();
  await row(page, id).hover();
  await react.click();
  await page.locator('#emoji-pop button[aria-label="😎"]').click();
  await waitFocus(page, 'input');
  await page.mouse.move(0, 0);
  await page.waitForFunction((i) => {
    const st = getComputedStyle(document.querySelector(`#messages .msg[data-id="${i}"] .tools`));
    return st.opacity === '0' || st.pointerEvents === 'none' || st.backgroundColor === 'rgba(0, 0, 0, 0)';
  }, id);
});

test('the colour picker: a radio group of one tab stop with arrow keys; the focus stays through the answer', { timeout: LIMIT }, async () => {
  const { page } = world;
  await page.locator('#open-settings').click();
  const color = await page.evaluate(() => window.__c.S.me.color);
  const next = (color + 1) % 8;
  const radios = page.locator('#color-picker [role="radio"]');
  assert.deepEqual(await radios.evaluateAll((els) => els.map((e) => e.tabIndex).filter((t) => t === 0).length), 1);
  await page.locator(`#color-picker [data-pick="${color}"]`).focus();
  await page.keyboard.press('ArrowRight');
  await waitFocus(page, `Couleur ${next + 1}`);
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('ArrowLeft');
  await waitFocus(page, `Couleur ${((color + 7) % 8) + 1}`);
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  const before = await page.locator(`#color-picker [data-pick="${next}"]`).elementHandle();
  await page.keyboard.press('Space');
  await page.waitForFunction((n) => window.__c.S.me.color === n, next);
  await page.waitForFunction((n) => document.querySelector(`#color-picker [data-pick="${n}"]`).getAttribute('aria-checked') === 'true', next);
  await waitFocus(page, `Couleur ${next + 1}`);
  assert.equal(await before.evaluate((el) => el === document.activeElement), true, 'the same button');
  await page.keyboard.press('Escape');
});

test('only new messages are announced: not history, reactions or the loading line; a spoiler is named hidden until shown', { timeout: LIMIT }, async () => {
  const { page, bruno, general, projets, said } = world;
  const log = () => page.locator('#announce p').allTextContents();
  // the message area is no live region
  const live = await page.evaluate(() => {
    const hits = [];
    for (let el = document.getElementById('messages'); el; el = el.parentElement) {
      if (el.getAttribute('aria-live') || ['log', 'status', 'alert'].includes(el.getAttribute('role'))) hits.push(el.id);
    }
    return hits;
  });
  assert.deepEqual(live, []);
  const was = (await log()).length;
  await openRoom(page, projets.id);
  await page.waitForFunction((id) => window.__c.getBox(id).loaded, projets.id);
  await openRoom(page, general.id);
  bruno.send({ t: 'react', id: said.after.id, emoji: '👀' });
  await row(page, said.after.id).locator('[data-react="👀"]').waitFor();
  assert.equal((await log()).length, was);
  const news = await bruno.say(general.id, general.keyId, 'Regardez ||le secret|| ici');
  await row(page, news.id).waitFor();
  await page.waitForFunction((n) => document.querySelectorAll('#announce p').length === n, was + 1);
  assert.equal((await log()).at(-1), 'bruno : Regardez Spoiler masqué ici');

  // the spoiler: named hidden, then by its text once shown
  const spoiler = row(page, news.id).locator('.spoiler');
  const named = (name, exact = true) => row(page, news.id).getByRole('button', { name, exact }).count();
  if (chromium) assert.deepEqual([await named('Spoiler masqué'), await named('le secret', false)], [1, 0]);
  await spoiler.focus();
  await page.keyboard.press('Enter');
  await page.waitForFunction((id) => document.querySelector(`#messages .msg[data-id="${id}"] .spoiler`).classList.contains('shown'), news.id);
  if (chromium) assert.equal(await named('le secret'), 1);
});

test('an unread room says so; the room view is the main landmark', { timeout: LIMIT, skip: !chromium && 'names and roles: Chromium only' }, async () => {
  const { page, detente, general } = world;
  // détente was read in the drawer test: a new message makes it unread
  await world.chloe.say(detente.id, detente.keyId, 'Et dimanche ?');
  await page.waitForFunction((id) => document.querySelector(`#channels [data-channel="${id}"]`).classList.contains('unread'), detente.id);
  assert.equal(await page.getByRole('button', { name: /^détente\s*, non lu$/ }).count(), 1, await page.locator('#channels').ariaSnapshot());
  await openRoom(page, detente.id);
  await page.waitForFunction((id) => !document.querySelector(`#channels [data-channel="${id}"]`).classList.contains('unread'), detente.id);
  assert.equal(await page.getByRole('button', { name: 'détente', exact: true }).count(), 1);
  assert.equal(await page.getByRole('main').count(), 1);
  assert.equal(await page.getByRole('main').getAttribute('id'), 'chat');
  await openRoom(page, general.id);
});
