// The message list brought up to date row by row, in the real page against
// the test chat server: seeded random runs of what changes a room (older
// pages, live messages, edits, deletions, reactions, keys that open locked
// messages, replayed bodies, colour changes, pending copies and their
// echoes, room switches and returns, a reconnection). After every step the list must
// be, row for row, what drawing the whole room afresh gives; steps that
// change one message must leave the other rows as they were (same
// elements), and an older page must leave the row being read in place.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setup } from './conv-harness.mjs';
import { Q } from '../support/bot.mjs';

const SEEDS = [11, 29, 47, 5, 8, 13];
const STEPS = 60;
const STORED = 240; // in the long room
const SECOND = 1000;
const MINUTE = 60 * SECOND;
const HOUR = 60 * MINUTE;

// A small seeded generator (mulberry32).
function random(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (n) => Math.floor(next() * n);
  return { next, int, pick: (xs) => xs[int(xs.length)] };
}

// Gaps between messages around the edges that matter: the group's seven
// minutes, the local day.
const GAPS = [[20 * SECOND, 30], [2 * MINUTE, 25], [6 * MINUTE + 59 * SECOND, 12], [7 * MINUTE, 12],
  [45 * MINUTE, 12], [9 * HOUR, 5], [26 * HOUR, 4]];
function gap(rnd) {
  let r = rnd.int(100);
  for (const [ms, weight] of GAPS) {
    if (r < weight) return ms;
    r -= weight;
  }
  return MINUTE;
}

const TEXTS = ['salut', 'on se voit **demain** ?', 'ok', '@ana tu as vu ça', 'merci @tous', '||surprise||', 'voir https://exemple.fr/a', '👍'];

async function world(t, seed) {
  const rnd = random(seed);
  const w = await setup();
  t.after(() => w.close());
  w.srv.keys.pageSize = 30;
  const bruno = await w.bot('bruno');
  const carla = await w.bot('carla');
  const ana = await w.device('ana');
  const authors = [bruno, carla, ana];
  const long = await w.room('long', { members: [bruno, carla, ana] });
  const short = await w.room('court', { members: [bruno, carla, ana] });
  // keys ana is not given: their messages stay locked until one arrives
  const hidden = [];
  for (let i = 0; i < 3; i++) {
    const raw = Q.newChannelKey();
    hidden.push({ raw, keyId: await Q.keyIdFor(raw), key: await Q.importKey(raw), given: false });
  }
  const rooms = new Map([[long.id, long], [short.id, short]]);
  const last = new Map(); // room id -> creation time of its newest message
  const bodies = new Map(); // message id -> { keyId, text }

  // A record of a new message of `room`, locked for ana now and then.
  const record = async (room, { at, reply = null } = {}) => {
    const author = rnd.pick(authors);
    const text = rnd.pick(TEXTS);
    const createdAt = at ?? Math.min(last.get(room.id) + gap(rnd), Date.now() - 60 * SECOND);
    last.set(room.id, Math.max(createdAt, last.get(room.id) || 0));
    const closed = hidden.filter((k) => !k.given);
    const k = room === long && closed.length && rnd.int(10) === 0 ? rnd.pick(closed) : null;
    const payload = { t: text, r: reply ? reply.id : null };
    const aad = { channelId: room.id, userId: author.id };
    const enc = k ? await Q.encryptMessage(k.key, k.keyId, payload, aad) : await room.enc(text, author, { r: payload.r });
    const m = { channelId: room.id, userId: author.id, enc, createdAt, reactions: [] };
    if (reply) m.reply = { id: reply.id, userId: reply.userId, enc: reply.enc, hasAttachment: false };
    return { m, text, keyId: enc.k };
  };
  const store = async (room, options) => {
    const { m, text, keyId } = await record(room, options);
    const stored = w.srv.addMessage(m);
    bodies.set(stored.id, { keyId, text });
    return stored;
  };

  let at = Date.now() - 12 * 24 * HOUR;
  last.set(long.id, at);
  const ids = [];
  for (let i = 0; i < STORED; i++) {
    at += gap(rnd);
    const previous = ids.length && rnd.int(8) === 0 ? w.srv.state.messages.get(long.id).at(-1) : null;
    ids.push((await store(long, { at, reply: previous })).id);
  }
  last.set(short.id, Date.now() - 3 * HOUR);
  for (let i = 0; i < 12; i++) await store(short);
  // ana had read the long room up to a message near its end
  w.srv.state.reads.set(ana.id, new Map([[long.id, ids[STORED - 20]]]));

  await bruno.connect();
  await carla.connect();
  await ana.start();
  const page = ana.page;
  await page.evaluate(() => {
    window.__probe = 0;
    window.__c.ctx.link.on('probe', (f) => { window.__probe = f.n; });
    // What `read` gives once it gives the same after a frame: where a row
    // stands on screen. (Reading it between frames can lay out a chunk
    // that came near the view before the page has kept the place: the
    // frame that shows it has.)
    window.__steady = async (read) => {
      let last = read();
      for (let i = 0; i < 30; i++) {
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        const now = read();
        if (now === last) return now;
        last = now;
      }
      return last;
    };
  });
  await page.evaluate((id) => window.__c.C.openChannel(id), long.id);
  return { w, rnd, page, ana, bruno, carla, authors, long, short, rooms, hidden, bodies, store, record };
}

// Waits until the frames pushed so far are handled and the list is drawn.
let probes = 0;
async function settle(x) {
  const n = ++probes;
  x.w.control.push('ana', { t: 'probe', n });
  await x.page.waitForFunction((k) => {
    const { S, C } = window.__c;
    const box = S.current === null ? undefined : S.box.get(S.current);
    return window.__probe >= k && S.connected && box && box.loaded && !box.loading && C.listComplete();
  }, n, { timeout: 15000 });
}

// The loaded messages of the open room, as the page holds them.
const loaded = (page) => page.evaluate(() => {
  const { S } = window.__c;
  return S.box.get(S.current).list.map((m) => ({ id: m.id, channelId: m.channelId, userId: m.userId,
    createdAt: m.createdAt, enc: m.enc, reply: m.reply ? { id: m.reply.id, userId: m.reply.userId } : null }));
});

// Every step; each returns what it expects of the rows it did not mean to
// change: the most message rows drawn again ('any': no limit).
const STEP_KINDS = {
  async older(x) {
    // The view jumps near the top, where the scroll listener asks for a
    // page; the page waits until the rows in view are drawn (a frame or two
    // after a jump) and the row being read is noted.
    let release;
    x.w.control.fail('/api/messages', { until: new Promise((r) => { release = r; }) }, { times: 1 });
    const before = await x.page.evaluate(async (top) => {
      const { S, C } = window.__c;
      const s = document.getElementById('scroller');
      s.scrollTop = top;
      const frame = () => new Promise((r) => requestAnimationFrame(() => r(undefined)));
      const reading = () => {
        const middle = s.getBoundingClientRect().top + s.clientHeight / 2;
        const rows = [...document.querySelectorAll('#messages > .chunk > ol > .msg')];
        return rows.find((r) => r.getBoundingClientRect().bottom > middle) || rows.at(-1);
      };
      for (let i = 0; i < 100 && !reading().checkVisibility({ contentVisibilityAuto: true }); i++) await frame();
      const row = reading();
      const at = await window.__steady(() => row.getBoundingClientRect().top);
      C.loadHistory(S.current, true);
      return { id: row.dataset.id, top: at };
    }, x.rnd.int(350));
    release();
    await x.page.waitForFunction(() => !window.__c.S.box.get(window.__c.S.current).loading);
    x.w.control.clearFailure('/api/messages');
    return {
      same: 1,
      check: async (where) => {
        const top = await x.page.evaluate((id) => {
          const row = document.querySelector(`#messages > .chunk > ol > .msg[data-id="${id}"]`);
          return row ? window.__steady(() => row.getBoundingClientRect().top) : NaN;
        }, before.id);
        // the row being read stays where it was, whatever was put in or
        // laid out above it meanwhile
        assert.ok(Math.abs(top - before.top) <= 0.5, `${where}: the row being read moved: ${before.top} -> ${top}`);
      },
    };
  },
  async live(x) {
    const room = x.rooms.get(await currentRoom(x));
    const list = await loaded(x.page);
    const reply = list.length && x.rnd.int(6) === 0 ? x.rnd.pick(list) : null;
    const m = await x.store(room, { reply });
    x.w.control.push('ana', { t: 'message', message: m });
    return { same: 1 };
  },
  async edit(x) {
    const list = (await loaded(x.page)).filter((m) => m.enc && x.bodies.has(m.id));
    if (!list.length) return { same: 0 };
    const m = x.rnd.pick(list);
    const key = x.hidden.find((k) => k.keyId === m.enc.k);
    const text = `${x.rnd.pick(TEXTS)} (bis)`;
    const payload = { t: text, r: m.reply ? m.reply.id : null, e: m.id };
    const aad = { channelId: m.channelId, userId: m.userId };
    const room = x.rooms.get(m.channelId);
    const enc = key ? await Q.encryptMessage(key.key, key.keyId, payload, aad) : await room.enc(text, { id: m.userId }, payload);
    const edited = { ...m, enc, editedAt: Date.now(), reactions: [] };
    if (m.reply) edited.reply = { ...m.reply, hasAttachment: false };
    x.w.control.push('ana', { t: 'message:edit', message: edited });
    return { same: 1 };
  },
  async remove(x) {
    const list = await loaded(x.page);
    if (!list.length) return { same: 0 };
    const m = x.rnd.pick(list);
    x.w.control.push('ana', { t: 'message:delete', id: m.id, channelId: m.channelId });
    return { same: 1 };
  },
  async react(x) {
    const list = await loaded(x.page);
    if (!list.length) return { same: 0 };
    const m = x.rnd.pick(list);
    const who = x.authors.filter(() => x.rnd.int(2)).map((a) => a.id);
    const reactions = who.length ? [{ emoji: x.rnd.pick(['👍', '🎉', '❤️']), users: who }] : [];
    x.w.control.push('ana', { t: 'reactions', messageId: m.id, channelId: m.channelId, reactions });
    return { same: 0 };
  },
  async key(x) {
    const k = x.hidden.find((h) => !h.given);
    if (!k) return { same: 0 };
    k.given = true;
    const wrapped = await Q.wrapKey(k.raw, x.ana.publicKey, { channelId: x.long.id, keyId: k.keyId, userId: x.ana.id });
    x.w.control.push('ana', { t: 'keys', items: [{ channelId: x.long.id, keyId: k.keyId, wrapped }] });
    return { same: 'any' };
  },
  async replay(x) {
    const list = (await loaded(x.page)).filter((m) => m.enc);
    if (!list.length) return { same: 0 };
    const m = x.rnd.pick(list);
    // the same body again under a new id: refused
    const copy = x.w.srv.addMessage({ channelId: m.channelId, userId: m.userId, enc: m.enc, createdAt: Date.now() - 30 * SECOND, reactions: [] });
    x.w.control.push('ana', { t: 'message', message: copy });
    return { same: 1 };
  },
  async colour(x) {
    const who = x.rnd.pick([x.bruno, x.carla]);
    const color = x.rnd.int(8);
    x.w.srv.state.users.get(who.id).color = color;
    x.w.control.push('ana', { t: 'user', user: { id: who.id, color } });
    return { same: 'any' };
  },
  async pending(x) {
    x.w.control.holdFrames('send');
    await x.page.evaluate((text) => window.__c.send(text), x.rnd.pick(TEXTS));
    return { same: 1 };
  },
  async echo(x) {
    x.w.control.releaseFrames('send');
    return { same: 1 };
  },
  async switch(x) {
    const id = await currentRoom(x);
    const other = id === x.long.id ? x.short.id : x.long.id;
    await x.page.evaluate((to) => window.__c.C.openChannel(to), other);
    return { same: 'any' };
  },
  // away to the other room and back: the room comes back with the rows it
  // had (none built again but where the « Nouveaux » line moved)
  async swap(x) {
    const id = await currentRoom(x);
    const other = id === x.long.id ? x.short.id : x.long.id;
    await x.page.evaluate(async ([to, back]) => {
      const { C } = window.__c;
      C.openChannel(to);
      while (!C.listComplete()) await new Promise((r) => setTimeout(r, 5));
      C.openChannel(back);
    }, [other, id]);
    return { same: 1 };
  },
  async reconnect(x) {
    await x.page.evaluate(() => { window.__oldBox = window.__c.S.box.get(window.__c.S.current); });
    x.w.control.closeUser('ana', 1012);
    await x.page.waitForFunction(() => !window.__c.S.connected);
    await x.page.waitForFunction(() => {
      const { S } = window.__c;
      const box = S.connected && S.box.get(S.current);
      return box && box !== window.__oldBox && box.loaded;
    }, null, { timeout: 15000 });
    return { same: 'any' };
  },
};
const WEIGHTS = { older: 5, live: 6, edit: 3, remove: 3, react: 3, key: 1, replay: 1, colour: 1, pending: 2, echo: 2, switch: 2, swap: 1, reconnect: 0.4 };

const currentRoom = (x) => x.page.evaluate(() => window.__c.S.current);

function pickKind(rnd) {
  const total = Object.values(WEIGHTS).reduce((a, b) => a + b, 0);
  let r = rnd.next() * total;
  for (const [kind, weight] of Object.entries(WEIGHTS)) {
    if (r < weight) return kind;
    r -= weight;
  }
  return 'live';
}

// The list as drawn step by step, beside the whole room drawn afresh; and
// how many message rows that were there before are other elements now.
const compare = (page) => page.evaluate(() => {
  const list = document.getElementById('messages');
  const rows = [...list.querySelectorAll(':scope > .chunk > ol > li')];
  // rows are held in chunks, none empty, none grown past twice its size,
  // and nothing else is in the list
  const chunks = [...list.children].map((c) => (c.matches('li.chunk') && c.childElementCount === 1 ? c.firstElementChild.childElementCount : -1));
  // (a locked or refused row may change with any page: a key, or the
  // first copy of its body, may come with it)
  const redrawn = rows.filter((r) => r.classList.contains('msg') && window.__rows.has(r.dataset.id)
    && window.__rows.get(r.dataset.id) !== r && !window.__rows.get(r.dataset.id).querySelector('.content.locked')).length;
  return { live: rows.map((r) => r.outerHTML), fresh: window.__c.fullRows().map((r) => r.outerHTML), redrawn, chunks };
});
const keep = (page) => page.evaluate(() => {
  window.__rows = new Map([...document.querySelectorAll('#messages > .chunk > ol > .msg')].map((r) => [r.dataset.id, r]));
});

for (const seed of SEEDS) {
  test(`seed ${seed}: after every step the list is the whole room drawn afresh, and a one-message step redraws at most one other row`, { timeout: 240_000 }, async (t) => {
    const x = await world(t, seed);
    await settle(x);
    const done = [];
    for (let i = 0; i < STEPS; i++) {
      await keep(x.page);
      const kind = pickKind(x.rnd);
      done.push(kind);
      const expect = await STEP_KINDS[kind](x);
      await settle(x);
      const { live, fresh, redrawn, chunks } = await compare(x.page);
      const at = live.findIndex((row, k) => row !== fresh[k]);
      const where = `seed ${seed}, step ${i} (${done.join(' ')})`;
      assert.ok(live.length === fresh.length && at < 0,
        `${where}: row ${at < 0 ? live.length : at} differs\n  drawn: ${live[at] ?? '(none)'}\n  fresh: ${fresh[at] ?? '(none)'}`);
      assert.ok(chunks.every((n) => n > 0 && n <= 2 * 48), `${where}: chunks of ${chunks.join(' ')}`);
      if (expect.same !== 'any') assert.ok(redrawn <= expect.same, `${where}: ${redrawn} rows drawn again`);
      if (expect.check) await expect.check(where);
    }
    assert.deepEqual(x.ana.problems, []);
  });
}
