// The keyboard alone, where the focus goes and what it shows: every Tab
// stop round the page and round each dialog shows the focus (none is the
// document's, the engine's or a dialog's own); a row's control reached with
// Tab brings its whole row into view; a dialog never opens with its focus
// on an action that undoes something. The tests share one group and run in
// order, in Chromium and, with OSTREL_E2E_ENGINE=webkit, in WebKitGTK.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { livedIn, openRoom } from './a11y-support.mjs';
import { focusNow, tabRound, unseen } from './focus-support.mjs';

const LIMIT = 120_000;
let world;

before(async () => { world = await livedIn(); });
after(() => world?.w.close());
// a test that failed half-way leaves no dialog open for the next
afterEach(() => world?.page.evaluate(() => {
  for (const d of document.querySelectorAll('dialog[open]')) d.close('cancel');
}));

const focusOn = (page, selector) => page.evaluate((s) => document.querySelector(s).focus(), selector);
const isOpen = (page, id) => page.evaluate((i) => document.getElementById(i).open, id);
const nextFrames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

test('every Tab stop round the page shows the focus, past its last control too', { timeout: LIMIT }, async () => {
  const { page } = world;
  await focusOn(page, '#new-channel');
  const stops = await tabRound(page);
  assert.deepEqual(unseen(stops), []);
  assert.ok(stops.length > 20, `a round of ${stops.length} stops`);
  // back from the first control: the last one
  await page.keyboard.press('Shift+Tab');
  assert.deepEqual(await focusNow(page), stops.at(-2));
  await page.keyboard.press('Tab');
  assert.deepEqual(await focusNow(page), { name: 'button "new-channel"', shown: true });
});

test('every Tab stop round each dialog shows the focus, never the dialog itself nor what lies outside it', { timeout: LIMIT }, async () => {
  const { page, said } = world;
  const dialogs = [
    ['settings-dialog', '#open-settings'],
    ['dm-dialog', '#new-dm'],
    ['channel-dialog', '#new-channel'],
    ['confirm-dialog', `#messages .msg[data-id="${said.own.id}"] [data-action="delete"]`],
    ['lightbox', `#messages .msg[data-id="${said.picture.id}"] img[data-zoom]`],
  ];
  for (const [id, opener] of dialogs) {
    await focusOn(page, opener);
    await page.keyboard.press('Enter');
    await page.waitForFunction((i) => document.getElementById(i).open && document.getElementById(i).contains(document.activeElement), id);
    for (const back of [false, true]) {
      const stops = await tabRound(page, { back });
      assert.deepEqual(unseen(stops), [], `${id}${back ? ' backwards' : ''}`);
      assert.ok(await page.evaluate((i) => document.getElementById(i).contains(document.activeElement), id));
    }
    await page.keyboard.press('Escape');
    await page.waitForFunction((i) => !document.getElementById(i).open, id);
  }
});

test('the safety code of a verified member opens on « Fermer »: Enter keeps the verification', { timeout: LIMIT }, async () => {
  const { page, dm, general } = world;
  await openRoom(page, dm.id);
  await page.waitForFunction(() => !document.getElementById('verify-peer').hidden);
  const verified = () => page.evaluate(() => document.getElementById('verify-peer').classList.contains('verified'));
  const open = async () => {
    await focusOn(page, '#verify-peer');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('verify-dialog').open);
  };
  await open();
  assert.deepEqual(await focusNow(page), { name: 'button "Fermer"', shown: true });
  await page.evaluate(() => document.getElementById('verify-ok').click());
  await page.waitForFunction(() => document.getElementById('verify-peer').classList.contains('verified'));

  // opened again: « Retirer la vérification » is there, the focus is not on it
  await open();
  assert.equal(await page.evaluate(() => document.getElementById('verify-undo').hidden), false);
  assert.deepEqual(await focusNow(page), { name: 'button "Fermer"', shown: true });
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !document.getElementById('verify-dialog').open);
  await nextFrames(page);
  assert.equal(await verified(), true);
  for (const key of ['Space', 'Enter']) {
    await open();
    await page.keyboard.press(key);
    await page.waitForFunction(() => !document.getElementById('verify-dialog').open);
  }
  assert.equal(await verified(), true);
  assert.equal(await isOpen(page, 'verify-dialog'), false);
  await openRoom(page, general.id);
});

// The focused row and whether it, with its tool bar and the focused
// control, lies wholly inside the message view; with `untilInside`, nothing
// until it does (to wait for it).
const rowPlace = (untilInside) => {
  const el = document.activeElement;
  const row = el && el.closest('#messages .msg');
  if (!row) return null;
  const scroller = document.getElementById('scroller');
  const v = scroller.getBoundingClientRect();
  const top = v.top + scroller.clientTop;
  const bottom = top + scroller.clientHeight;
  const boxes = [row.getBoundingClientRect(), row.querySelector('.tools').getBoundingClientRect(), el.getBoundingClientRect()];
  const inside = boxes.every((b) => b.top >= top - 0.5 && b.bottom <= bottom + 0.5);
  if (untilInside && !inside) return null;
  return { row: row.getAttribute('data-id'), inside };
};
const rowInView = (page) => page.evaluate(rowPlace);

test('a row\'s control reached with Tab, down or up the list, brings its whole row and tool bar into view', { timeout: LIMIT }, async () => {
  const { page, general, said } = world;
  await openRoom(page, general.id);
  await page.setViewportSize({ width: 1100, height: 420 });
  try {
    // a short window: the room is taller than its view
    await page.waitForFunction(() => {
      const s = document.getElementById('scroller');
      return s.scrollHeight > s.clientHeight * 1.5;
    });
    for (const back of [false, true]) {
      const start = back ? '#input' : `#messages .msg[data-id="${said.mention.id}"] [data-action="react-pick"]`;
      await page.evaluate((b) => {
        const s = document.getElementById('scroller');
        s.scrollTop = b ? s.scrollHeight : 0;
      }, back);
      await focusOn(page, start);
      const seen = new Set();
      for (let i = 0; i < 60; i++) {
        await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
        const now = await rowInView(page);
        if (!now) {
          if (seen.size) break; // out of the list
          continue;
        }
        seen.add(now.row);
        await page.waitForFunction(rowPlace, true, { timeout: 5_000 }).catch(() => {});
        assert.deepEqual(await rowInView(page), { ...now, inside: true }, `${back ? 'Shift+Tab' : 'Tab'} to ${(await focusNow(page)).name}`);
        // and it stays there: the reader's place is not put back
        await nextFrames(page);
        assert.deepEqual(await rowInView(page), { ...now, inside: true });
      }
      assert.ok(seen.size >= 5, `rows reached: ${[...seen]}`);
    }
    // a reaction taking the focus in a row at the view's top edge: the tool
    // bar then drawn above the row comes into view too
    const top = `#messages .msg[data-id="${said.chloe.id}"]`;
    await page.evaluate((r) => {
      const s = document.getElementById('scroller');
      s.scrollTop += document.querySelector(r).getBoundingClientRect().top - (s.getBoundingClientRect().top + s.clientTop) - 2;
    }, top);
    await focusOn(page, `${top} [data-react="👍"]`);
    assert.deepEqual(await rowInView(page), { row: String(said.chloe.id), inside: true });
  } finally {
    await page.setViewportSize({ width: 1100, height: 700 });
  }
});

test('a focus put back by a redraw is no move of the member\'s: a jump to a message under way goes on', { timeout: LIMIT }, async () => {
  const { page, general, said, bruno } = world;
  await openRoom(page, general.id);
  await page.setViewportSize({ width: 1100, height: 420 });
  try {
    await page.evaluate(() => { document.getElementById('scroller').scrollTop = 0; });
    const thumbs = `button of row ${said.chloe.id} "👍"`;
    await focusOn(page, `#messages .msg[data-id="${said.chloe.id}"] [data-react="🎉"]`);
    await page.keyboard.press('Shift+Tab');
    assert.deepEqual(await focusNow(page), { name: thumbs, shown: true });
    // a jump to the last message starts, and the reactions the focus is on
    // are drawn again at once (one more came), the focus put back on 👍
    await page.evaluate(([to, id, by]) => {
      const { C, ctx, getBox, S } = window.__c;
      const was = document.activeElement;
      ctx.events.emit('jump:to', { id: to });
      const m = getBox(S.current).list.find((x) => x.id === id);
      m.reactions = [...m.reactions, { emoji: '👀', users: [by] }];
      C.renderMessages();
      if (was.isConnected) throw new Error('the reactions were not drawn again');
    }, [said.picture.id, said.chloe.id, bruno.id]);
    assert.equal((await focusNow(page)).name, thumbs);
    await page.waitForFunction((id) => {
      const r = document.querySelector(`#messages .msg[data-id="${id}"]`).getBoundingClientRect();
      const s = document.getElementById('scroller').getBoundingClientRect();
      return r.top >= s.top && r.bottom <= s.bottom;
    }, said.picture.id, { timeout: 5_000 });
  } finally {
    await page.setViewportSize({ width: 1100, height: 700 });
  }
});
