// The reader's place in a long room, in the real page: the list lays out
// only the rows near the view (the rest stand in at estimated or earlier
// heights), so the page itself must keep the rows on screen where they are
// when rows above take their real height (scrolling up through rows never
// drawn), when the window is resized, and when messages out of sight are
// edited, removed or get reactions; a jump to a quoted message far up lands
// on it. Leaving a long room takes its rows above the view down first: a
// room opened or drawn in that frame, or the long room itself coming back
// in it, is still drawn whole.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setup, fromBottom } from './conv-harness.mjs';
import { PNG } from './attachments-harness.mjs';

const COUNT = 400;
// The message of the long room that carries a picture, with `picture`.
const PICTURE_AT = 5;

// A room of COUNT messages of one to nine lines (all loaded at once), every
// tenth with a reaction; the last one quotes the second. With `picture`, a
// message far up carries one; with `more`, two rooms of 60 messages that
// bob has not opened stand beside it.
async function longRoom(t, { picture = false, more = false } = {}) {
  const w = await setup();
  t.after(() => w.close());
  w.srv.keys.pageSize = COUNT;
  const ana = await w.bot('ana');
  const carla = await w.bot('carla');
  const bob = await w.device('bob');
  const r = await w.room('long', { members: [ana, carla, bob] });
  const t0 = Date.now() - COUNT * 60_000;
  const ids = [];
  const file = picture ? await ana.upload(PNG, { name: 'affiche.png', mime: 'image/png', width: 3, height: 2 }) : null;
  for (let i = 0; i < COUNT - 1; i++) {
    const lines = Array.from({ length: 1 + ((i * 7) % 9) }, (_, k) => `ligne ${k} du message ${i}`);
    const m = file && i === PICTURE_AT
      ? w.srv.addMessage({ channelId: r.id, userId: ana.id, enc: await r.enc('l’affiche', ana, { f: file.f }),
        createdAt: t0 + i * 60_000, attachment: { id: file.id, size: PNG.length } })
      : await r.post(i % 3 ? ana : carla, lines.join('\n'), t0 + i * 60_000, i % 10 ? {} : { reactions: [{ emoji: '👍', users: [ana.id] }] });
    ids.push(m.id);
  }
  const quoted = w.srv.state.messages.get(r.id).find((m) => m.id === ids[1]);
  const enc = await r.enc('voir plus haut', ana, { r: quoted.id });
  ids.push(w.srv.addMessage({ channelId: r.id, userId: ana.id, enc, createdAt: Date.now() - 1000,
    reply: { id: quoted.id, userId: quoted.userId, enc: quoted.enc, hasAttachment: false } }).id);
  // a short room beside it
  const short = await w.room('court', { members: [ana, carla, bob] });
  for (let i = 0; i < 5; i++) await short.post(ana, `message court ${i}`, Date.now() - (5 - i) * 1000);
  const others = [];
  for (const name of more ? ['neuf', 'aussi'] : []) {
    const o = await w.room(name, { members: [ana, carla, bob] });
    for (let i = 0; i < 60; i++) await o.post(carla, `${name} ${i}`, Date.now() - (60 - i) * 60_000);
    others.push(o);
  }
  await ana.connect();
  await carla.connect();
  await bob.start();
  const page = bob.page;
  await page.waitForFunction((n) => document.querySelectorAll('#messages .msg').length === n, COUNT);
  await page.evaluate(() => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => r(undefined)));
    const s = document.getElementById('scroller');
    // the rows laid out that stand in the view, with their tops (found
    // through their chunks: asking where a row of a chunk not laid out
    // stands would make the engine lay it out)
    const near = (el) => {
      const box = s.getBoundingClientRect();
      const b = el.getBoundingClientRect();
      return b.bottom > box.top && b.top < box.bottom;
    };
    const chunksInView = () => [...document.querySelectorAll('#messages > .chunk')].filter(near);
    const drawn = (chunk) => chunk.querySelector('li').checkVisibility({ contentVisibilityAuto: true });
    const inView = () => chunksInView().filter(drawn)
      .flatMap((c) => [...c.querySelectorAll(':scope > ol > li')].filter(near))
      .map((el) => ({ el, top: el.getBoundingClientRect().top }));
    // where the rows noted by inView() stand now against where they stood
    // (plus `by`), the worst first
    const moved = (noted, by = 0) => noted.filter((n) => n.el.isConnected)
      .map((n) => ({ id: n.el.dataset.id || n.el.className, off: n.el.getBoundingClientRect().top - n.top - by }))
      .sort((a, b) => Math.abs(b.off) - Math.abs(a.off));
    // lets the engine lay out what the view now needs: frames until the
    // rows on screen are drawn and stand still (reading them between
    // frames can lay out a chunk that came near the view before the page
    // has kept the place; the frame that shows it has)
    const where = () => (chunksInView().every(drawn) ? `${s.scrollTop} ${inView().map((n) => n.top).join(' ')}` : NaN);
    const settle = async () => {
      let last = where();
      for (let i = 0; i < 60; i++) {
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        const now = where();
        if (now === last) return;
        last = now;
      }
    };
    window.__place = { s, frame, inView, moved, settle };
  });
  return { w, r, short, others, file, ana, carla, page, ids };
}

// Scrolls up from where the view is to the top, 250 px a frame as a wheel
// would; after each move the rows on screen must have moved by what was
// scrolled, not a pixel more. Yields the worst offset seen, and how far the
// page moved the view by itself to get there.
const scrollUp = (page) => page.evaluate(async () => {
  const { s, inView, moved, settle } = window.__place;
  let worst = { off: 0 };
  let kept = 0;
  for (let guard = 0; s.scrollTop > 0 && guard < 400; guard++) {
    const noted = inView();
    const from = s.scrollTop;
    s.scrollTop = from - 250;
    const wanted = s.scrollTop;
    await settle();
    kept += Math.abs(s.scrollTop - wanted);
    const m = moved(noted, from - wanted)[0];
    if (m && Math.abs(m.off) > Math.abs(worst.off)) worst = m;
  }
  return { worst, kept };
});

test('scrolling up through rows never laid out: the rows on screen move by what is scrolled, not a pixel more', { timeout: 120_000 }, async (t) => {
  const { page } = await longRoom(t);
  const { worst, kept } = await scrollUp(page);
  assert.ok(Math.abs(worst.off) <= 0.5, `row ${worst.id} moved ${worst.off} px more than scrolled`);
  // the estimates were wrong somewhere: the page did have to keep the place
  assert.ok(kept > 0);
});

test('a resize keeps the row at the top of the view in place, and a view at the bottom at the bottom', { timeout: 120_000 }, async (t) => {
  const { page } = await longRoom(t);
  const topRow = () => page.evaluate(async () => {
    const { s, inView, settle } = window.__place;
    await settle();
    const top = s.getBoundingClientRect().top;
    const row = inView().find((n) => n.el.getBoundingClientRect().bottom > top);
    window.__row = row.el;
    return row.top;
  });
  const nowAt = () => page.evaluate(async () => {
    await window.__place.settle();
    return window.__row.getBoundingClientRect().top;
  });
  await page.evaluate(() => { document.getElementById('scroller').scrollTop = 6000; });
  for (const width of [760, 1300, 1100]) {
    const before = await topRow();
    await page.setViewportSize({ width, height: 700 });
    const after = await nowAt();
    assert.ok(Math.abs(after - before) <= 0.5, `at ${width} px the top row moved: ${before} -> ${after}`);
  }
  // then back at the bottom, narrower and wider
  await page.evaluate(() => window.__c.C.scrollToBottom());
  for (const width of [700, 1100]) {
    await page.setViewportSize({ width, height: 700 });
    const gap = await page.evaluate(async () => {
      const { s, settle } = window.__place;
      await settle();
      return s.scrollHeight - s.scrollTop - s.clientHeight;
    });
    assert.ok(gap < 1, `at ${width} px the view left the bottom by ${gap} px`);
  }
});

test('edits, removals and reactions out of sight leave the rows on screen in place, also once laid out', { timeout: 120_000 }, async (t) => {
  const { w, r, ana, page, ids } = await longRoom(t);
  // the view in the middle of the room, drawn
  await page.evaluate(async () => {
    window.__place.s.scrollTop = 9000;
    await window.__place.settle();
  });
  const tall = Array.from({ length: 12 }, (_, k) => `ligne ${k} de la version modifiée`).join('\n');
  const out = (id) => page.evaluate((n) => {
    const row = document.querySelector(`#messages .msg[data-id="${n}"]`);
    const box = window.__place.s.getBoundingClientRect();
    const b = row.getBoundingClientRect();
    return b.bottom < box.top || b.top > box.bottom;
  }, id);
  const edit = async (id, text) => {
    const m = w.srv.state.messages.get(r.id).find((x) => x.id === id);
    const enc = await r.enc(text, { id: m.userId }, { e: id });
    w.control.push('bob', { t: 'message:edit', message: { ...m, enc, editedAt: Date.now() } });
  };
  // above (a row just off screen, laid out, and one far up, not laid out),
  // then below
  const changes = [
    ['an edit just above', () => edit(ids[150], tall), ids[150]],
    ['an edit far above', () => edit(ids[20], tall), ids[20]],
    ['a removal above', () => w.control.push('bob', { t: 'message:delete', id: ids[140], channelId: r.id }), ids[140]],
    ['a reaction above', () => w.control.push('bob', { t: 'reactions', messageId: ids[145], channelId: r.id, reactions: [{ emoji: '🎉', users: [ana.id] }] }), ids[145]],
    ['an edit below', () => edit(ids[330], tall), ids[330]],
    ['a removal below', () => w.control.push('bob', { t: 'message:delete', id: ids[340], channelId: r.id }), ids[340]],
  ];
  for (const [what, change, id] of changes) {
    assert.ok(await out(id), `${what}: the row is on screen`);
    await page.evaluate(() => { window.__noted = window.__place.inView(); });
    await change();
    await page.waitForFunction((n) => {
      const row = document.querySelector(`#messages .msg[data-id="${n}"]`);
      return !row || row.querySelector('.edited') || row.querySelector('.reaction[data-react="🎉"]');
    }, id);
    const m = await page.evaluate(async () => {
      await window.__place.settle();
      return window.__place.moved(window.__noted)[0];
    });
    assert.ok(Math.abs(m.off) <= 0.5, `${what}: row ${m.id} moved ${m.off} px`);
  }
  // the row edited far up takes its new height when laid out: no jump
  const { worst } = await scrollUp(page);
  assert.ok(Math.abs(worst.off) <= 0.5, `row ${worst.id} moved ${worst.off} px more than scrolled`);
});

// The list as drawn, and as a full redraw of the open room draws it.
const drawnAndFresh = (page) => page.evaluate(() => ({
  live: [...document.querySelectorAll('#messages > .chunk > ol > li')].map((r) => r.outerHTML),
  fresh: window.__c.fullRows().map((r) => r.outerHTML),
}));
const complete = (page, room) => page.waitForFunction((id) => {
  const { S, C } = window.__c;
  return S.current === id && C.listComplete() && document.querySelectorAll('#messages .msg').length === S.box.get(id).list.length;
}, room);

// Both rooms loaded, then the long one open with its view at the bottom.
async function longOpen({ page, short, r }) {
  for (const id of [short.id, r.id]) {
    await page.evaluate((n) => window.__c.C.openChannel(n), id);
    await complete(page, id);
  }
}

test('leaving a long room: its rows on screen stay where they are until the room opened is drawn, at its bottom; the long room comes back whole', { timeout: 120_000 }, async (t) => {
  const x = await longRoom(t);
  const { r, short, page } = x;
  await longOpen(x);
  // a little above the bottom: most of the room's chunks above the view
  await page.evaluate(async () => {
    const { s, settle } = window.__place;
    s.scrollTop = s.scrollHeight - s.clientHeight - 400;
    await settle();
  });
  const left = await page.evaluate((id) => {
    const { inView, moved } = window.__place;
    const chunks = () => document.getElementById('messages').childElementCount;
    const noted = inView();
    const before = chunks();
    window.__c.C.openChannel(id);
    const worst = moved(noted)[0];
    return { before, after: chunks(), inView: noted.length, stayed: noted.filter((n) => n.el.isConnected).length, worst };
  }, short.id);
  // the rows out of view went first, those in view stayed, unmoved
  assert.ok(left.after < left.before, `chunks ${left.before} -> ${left.after}`);
  assert.equal(left.stayed, left.inView);
  assert.ok(Math.abs(left.worst.off) <= 0.5, `row ${left.worst.id} moved ${left.worst.off} px`);
  await complete(page, short.id);
  const opened = await drawnAndFresh(page);
  assert.deepEqual(opened.live, opened.fresh);
  await page.evaluate(() => window.__place.settle());
  assert.ok(await fromBottom(page) < 1);
  // and back: every row of the long room, those taken down with it too
  await page.evaluate((id) => window.__c.C.openChannel(id), r.id);
  await complete(page, r.id);
  const back = await drawnAndFresh(page);
  assert.deepEqual(back.live, back.fresh);
});

// Opens `first`, which takes the long room's rows above the view down and
// opens at the next frame, then in the same task opens `open`, or draws
// `redraw` again (as a rename or a new message does); yields the long
// room's chunks before and after.
const leaveLong = (page, first, { open, redraw }) => page.evaluate(([id, o, d]) => {
  const { C, ctx } = window.__c;
  const chunks = () => document.getElementById('messages').childElementCount;
  const before = chunks();
  C.openChannel(id);
  const after = chunks();
  if (o !== null) C.openChannel(o);
  if (d !== null) ctx.events.emit('room:redraw', { channelId: d });
  return { before, after };
}, [first, open ?? null, redraw ?? null]);

test('a room opened or drawn in the frame where a long room takes its rows down still comes whole, and pages on', { timeout: 180_000 }, async (t) => {
  const x = await longRoom(t, { more: true });
  const { w, page, others: [fresh, loaded] } = x;
  await longOpen(x);
  // the rooms' first pages hold 45 of their 60 messages
  w.srv.keys.pageSize = 45;
  await page.evaluate((id) => window.__c.C.loadHistory(id), loaded.id);
  const cases = [
    ['then a room whose history is not loaded yet', fresh.id, x.short.id, { open: fresh.id }],
    ['a loaded room never drawn, drawn again at once (a rename, a message)', loaded.id, loaded.id, { redraw: loaded.id }],
  ];
  for (const [name, room, first, then] of cases) {
    await t.test(name, async () => {
      await longOpen(x);
      const shed = await leaveLong(page, first, then);
      assert.ok(shed.after < shed.before, `the long room's chunks ${shed.before} -> ${shed.after}`);
      await page.waitForFunction((id) => window.__c.getBox(id).loaded, room);
      await complete(page, room);
      assert.equal(await page.evaluate(() => document.querySelectorAll('#messages .msg').length), 45);
      // at the top, the older page
      await page.evaluate(() => { window.__place.s.scrollTop = 0; });
      await page.waitForFunction((id) => window.__c.getBox(id).list.length === 60, room);
      await complete(page, room);
    });
  }
});

test('back to the long room in the frame where it took its rows down: a picture far up still loads once scrolled to', { timeout: 120_000 }, async (t) => {
  const x = await longRoom(t, { picture: true });
  const { w, page, r, short, file, ids } = x;
  await longOpen(x);
  assert.equal(w.control.requests(`/uploads/${file.id}`).length, 0, 'far above the view: not fetched yet');
  const shed = await leaveLong(page, short.id, { open: r.id });
  assert.ok(shed.after < shed.before, `chunks ${shed.before} -> ${shed.after}`);
  await complete(page, r.id);
  const row = `#messages .msg[data-id="${ids[PICTURE_AT]}"]`;
  await page.evaluate((sel) => document.querySelector(sel).scrollIntoView(), row);
  await page.waitForFunction((sel) => document.querySelector(`${sel} img`)?.naturalWidth === 3, row, { timeout: 10_000 });
});

test('a jump to a quoted message far up, among rows never laid out, lands on it', { timeout: 120_000 }, async (t) => {
  const { page, ids } = await longRoom(t);
  await page.click(`#messages .msg[data-id="${ids.at(-1)}"] .reply-ref`);
  // the smooth scroll ends: the view stays put for a few frames
  const at = await page.evaluate(async (id) => {
    const { s, frame } = window.__place;
    let last = NaN;
    for (let still = 0; still < 10;) {
      await frame();
      still = s.scrollTop === last ? still + 1 : 0;
      last = s.scrollTop;
    }
    const row = document.querySelector(`#messages .msg[data-id="${id}"]`).getBoundingClientRect();
    const box = s.getBoundingClientRect();
    return { middle: row.top + row.height / 2 - (box.top + box.height / 2), top: s.scrollTop, flash: document.querySelector(`#messages .msg[data-id="${id}"]`).classList.contains('flash') };
  }, ids[1]);
  assert.ok(at.flash);
  // centred, unless the start of the list keeps it from coming down so far
  assert.ok(Math.abs(at.middle) <= 1 || (at.top === 0 && at.middle < 0), `the quoted row stands ${at.middle} px from the middle`);
});
