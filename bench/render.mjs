// Benchmark of the message list through the client's own code, in Debian's
// Chromium and in WebKitGTK (the program's web view, in the bench host of
// bench/crypto_host.cpp on a private virtual desktop). Prints each figure
// beside its target, as medians over the runs; asserts nothing.
//
// - A room of 10,000 encrypted messages among 200 members scrolled back 20
//   pages (50 a page, the chat server's size), in each run from a fresh
//   box: the time of each older page from the history answer to its rows
//   laid out in the list (opening the page's messages included), at pages
//   1, 10 and 20, and the longest task (script and the rendering that
//   follows) on the way.
// - With those 1,000-odd rows loaded: a deletion, an edit and a reaction
//   (each through its frame's handler) and a key's arrival that opens a
//   locked message (the list's part of it), each with the layout that
//   follows.
// - Opening a loaded room of 1,000 messages: first time (no rows kept), and
//   coming back to it (rows kept): the time until its newest rows are on
//   screen (as above), until all are drawn, and the longest task on the way.
// - Drawing 300 and 1,000 messages for the first time, until the rows in
//   view are on screen (the end of the frame that lays them out), beside a
//   bare DOM build of rows of the same shape; one appended row.
// The longest task is the longest gap between two turns of the page's
// message loop, which takes in script, style, layout and paint alike.
//
//   node bench/render.mjs [--runs N] [--only chromium,webkit] [--timeout S]
import { fileURLToPath } from 'node:url';
import { startPageServer } from '../tests/support/page-server.mjs';
import { launchBrowser } from '../tests/support/chromium.mjs';
import { bundleEntry } from '../tests/support/page-bundle.mjs';
import { configModule } from '../tools/page-config.mjs';

const args = process.argv.slice(2);
const opt = (name) => (args.includes(name) ? args[args.indexOf(name) + 1] : undefined);
const RUNS = Number(opt('--runs') || 7);
const only = (opt('--only') || 'chromium,webkit').split(',');
const VIEW = { width: 1280, height: 800 };
const here = (p) => fileURLToPath(new URL(p, import.meta.url));

// The page's own modules; the client is not started (no chat server): the
// state is filled in directly, as the ready frame would, and history pages
// come from a stand-in for the chat server's answer.
const ENTRY = `
import './page/main.js';
import { S } from './page/core/state.js';
import { K } from './page/crypto/vault.js';
import { keyName } from './page/crypto/names.js';
import { ctx } from './page/core/ctx.js';
import { dispatch } from './page/core/link.js';
import { C } from './page/features/conversations/hub.js';
import { newChannelKey, keyIdFor, importKey, encryptMessage } from '/crypto.js';

const WORDS = 'bonjour **tout** le monde, on se voit ~~demain~~ jeudi à https://exemple.fr/salle ? @ana @tous merci'.split(' ');
const PAGE = 50;
const PAGES = 20;
const MEMBERS = 200;
const LONG = 20;
const OTHER = 21;

function people() {
  S.me = { id: 1, username: 'moi', color: 0, isAdmin: true, online: true, removed: false };
  S.users = new Map([[1, S.me]]);
  for (let id = 2; id <= MEMBERS; id++) {
    S.users.set(id, { id, username: id === 2 ? 'ana' : id === 3 ? 'bruno' : 'membre' + id, color: id % 8, online: id % 3 === 0, removed: false });
  }
}
// n messages of room 'channelId', ids from 1, the last one a minute ago;
// now and then a reply to the message three before.
function messages(channelId, n) {
  const t0 = Date.now() - n * 100000;
  const list = [];
  for (let i = 1; i <= n; i++) {
    const author = [1, 2, 2, 3, 3, 3, 4 + (i % 40)][i % 7];
    const m = { id: i, channelId, userId: author, createdAt: t0 + i * 90000 + Math.floor(i / 7) * 90000 * 5,
      content: WORDS.slice(0, 3 + (i % 12)).join(' '), reactions: i % 10 === 0 ? [{ emoji: '👍', users: [1, 2] }] : [],
      locked: false, invalid: false };
    if (i % 9 === 0 && i > 3) m.reply = { id: i - 3, userId: list[i - 4].userId, hasAttachment: false, excerpt: list[i - 4].content };
    list.push(m);
  }
  return list;
}
const room = (id, name, n) => ({ id, kind: 'text', name, topic: '', lastMessageId: n });
const box = (list) => ({ list, hasMore: false, loaded: true, loading: false, error: false });

function fill(n) {
  people();
  S.channels = new Map([[10, room(10, 'général', n)]]);
  S.current = 10;
  S.marker = Math.floor(n * 0.9);
  S.box = new Map([[10, box(messages(10, n))]]);
}

// Rows of the same shape, built bare: no markup, no grouping rules.
function bare(list) {
  const ol = document.getElementById('messages');
  const frag = document.createDocumentFragment();
  for (const m of list) {
    const li = document.createElement('li');
    li.className = 'msg first';
    li.dataset.id = String(m.id);
    const chip = document.createElement('span');
    chip.className = 'chip';
    chip.textContent = 'A';
    const body = document.createElement('div');
    body.className = 'msg-body';
    const head = document.createElement('div');
    head.className = 'msg-head';
    head.textContent = 'ana';
    const content = document.createElement('div');
    content.className = 'content';
    content.textContent = m.content;
    body.append(head, content);
    const tools = document.createElement('div');
    tools.className = 'tools';
    for (let i = 0; i < 4; i++) { const b = document.createElement('button'); b.className = 'icon-btn'; tools.append(b); }
    li.append(chip, body, tools);
    frag.append(li);
  }
  ol.replaceChildren(frag);
}

const scroller = () => document.getElementById('scroller');
const layout = () => void scroller().scrollHeight;
const rowCount = () => document.querySelectorAll('#messages .msg').length;
// [script time, time with the layout that follows]
function time(fn) {
  const t = performance.now();
  fn();
  const built = performance.now();
  layout();
  return [built - t, performance.now() - t];
}
// [script time, time until the rows in view are on screen]: the engine lays
// out the chunks near the view only in the frame after they come, so the
// time runs to the end of the frame that laid out every row in view.
// (the chunks in view are found by their own boxes: asking where a row of a
// chunk not laid out stands would make the engine lay it out)
const inViewDrawn = () => {
  const box = scroller().getBoundingClientRect();
  const chunks = [...document.getElementById('messages').children].filter((c) => {
    const b = c.getBoundingClientRect();
    return b.bottom > box.top && b.top < box.bottom;
  });
  return chunks.length > 0 && chunks.every((c) => c.querySelector('li').checkVisibility({ contentVisibilityAuto: true }));
};
async function onScreen(fn, shown = () => true) {
  const t = performance.now();
  fn();
  const built = performance.now();
  for (let i = 0; i < 100 && !(shown() && inViewDrawn()); i++) await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  layout();
  return [built - t, performance.now() - t];
}
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const medians = (runs) => ({ script: median(runs.map((r) => r[0])), total: median(runs.map((r) => r[1])) });

// The longest task while it runs: the longest gap between two turns of a
// message loop.
function taskProbe() {
  const ch = new MessageChannel();
  let last = performance.now();
  let longest = 0;
  let on = true;
  ch.port1.onmessage = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    if (on) ch.port2.postMessage(0);
  };
  ch.port2.postMessage(0);
  return () => { on = false; ch.port1.onmessage = null; return longest; };
}
// Two frames and a turn: what a change costs on screen is in by then.
const settle = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 0))));

async function firstDraws(runs) {
  const out = {};
  for (const n of [300, 1000]) {
    const full = [];
    const all = [];
    const raw = [];
    for (let r = 0; r < runs; r++) {
      fill(n); // a new box: no row kept
      await settle();
      const t = performance.now();
      full.push(await onScreen(() => { C.renderMessages(); C.scrollToBottom(); }));
      while (!C.listComplete()) await new Promise((done) => setTimeout(done, 1));
      layout();
      all.push(performance.now() - t);
      await settle();
    }
    for (let r = 0; r < runs; r++) raw.push(time(() => bare(S.box.get(10).list)));
    fill(n);
    C.renderMessages();
    layout(); // the rows laid out once, before appending to them
    const add = [];
    for (let r = 0; r < runs; r++) {
      const b = S.box.get(10);
      const last = b.list[b.list.length - 1];
      const m = { ...last, id: last.id + 1, createdAt: last.createdAt + 1000, reactions: [] };
      b.list.push(m);
      add.push(time(() => C.appendMessage(m)));
    }
    out[n] = { full: medians(full), all: median(all), bare: medians(raw), append: medians(add) };
  }
  return out;
}

// The long room: its newest pages, encrypted under one room key (replies
// carry the quoted body, as the server sends it).
const long = { records: [], key: null, keyId: '' };
async function prepareLong() {
  const raw = newChannelKey();
  long.keyId = await keyIdFor(raw);
  long.key = await importKey(raw);
  K.keys.set(keyName(LONG, long.keyId), long.key);
  const all = messages(LONG, 10000).slice(-(PAGES + 1) * PAGE);
  const byId = new Map();
  for (const m of all) {
    const enc = await encryptMessage(long.key, long.keyId, { t: m.content, r: m.reply ? m.reply.id : null }, { channelId: LONG, userId: m.userId });
    const record = { id: m.id, channelId: LONG, userId: m.userId, createdAt: m.createdAt, enc, reactions: m.reactions };
    const quoted = m.reply && byId.get(m.reply.id);
    if (quoted) record.reply = { id: quoted.id, userId: quoted.userId, enc: quoted.enc, hasAttachment: false };
    byId.set(m.id, record);
    long.records.push(record);
  }
}
const copy = (m) => ({ ...m, reactions: m.reactions.map((r) => ({ ...r, users: [...r.users] })), reply: m.reply ? { ...m.reply } : undefined });

// When the stand-in chat server answered last.
let answered = 0;
function serve() {
  ctx.api = async (method, url) => {
    const q = new URL(url, 'http://x').searchParams;
    const before = q.has('before') ? Number(q.get('before')) : Infinity;
    const source = Number(q.get('channel')) === LONG ? long.records : [];
    const older = source.filter((m) => m.id < before);
    const page = older.slice(Math.max(0, older.length - PAGE)).map(copy);
    const answer = { messages: page, hasMore: page.length > 0 && page[0].id > 1 };
    answered = performance.now();
    return answer;
  };
}

// The long room opened afresh and scrolled back 20 pages.
async function olderPages() {
  S.box.delete(LONG);
  S.marker = 0;
  C.openChannel(LONG, { force: true });
  while (!S.box.get(LONG) || !S.box.get(LONG).loaded) await new Promise((r) => setTimeout(r, 5));
  await settle();
  const pages = [];
  for (let p = 1; p <= PAGES; p++) {
    const stop = taskProbe();
    await C.loadHistory(LONG, true);
    layout();
    const ms = performance.now() - answered;
    await settle();
    pages.push({ ms, longest: stop(), rows: rowCount() });
  }
  return pages;
}

// One-row changes in the open room, through the frames' handlers.
async function oneRow(runs) {
  const b = S.box.get(LONG);
  const pick = (k) => b.list[50 + ((k * 31) % 900)];
  const out = { del: [], edit: [], react: [], key: [] };
  // edits, encrypted beforehand: their opening is part of the handler
  const edits = [];
  for (let r = 0; r < runs; r++) {
    const m = pick(r);
    const enc = await encryptMessage(long.key, long.keyId, { t: m.content + ' (modifié)', r: m.reply ? m.reply.id : null, e: m.id }, { channelId: LONG, userId: m.userId });
    const reply = m.reply ? { id: m.reply.id, userId: m.reply.userId, enc: m.reply.enc, hasAttachment: false } : undefined;
    edits.push({ id: m.id, channelId: LONG, userId: m.userId, createdAt: m.createdAt, editedAt: Date.now(), enc, reply });
  }
  for (const message of edits) {
    const t = performance.now();
    await dispatch({ t: 'message:edit', message }, new AbortController().signal);
    const built = performance.now();
    layout();
    out.edit.push([built - t, performance.now() - t]);
    await settle();
  }
  for (let r = 0; r < runs; r++) {
    const m = pick(runs + r);
    const reactions = [{ emoji: '🎉', users: [1, 2, 3] }, ...m.reactions];
    out.react.push(time(() => dispatch({ t: 'reactions', messageId: m.id, channelId: LONG, reactions }, new AbortController().signal)));
    await settle();
  }
  for (let r = 0; r < runs; r++) {
    const m = pick(2 * runs + r);
    out.del.push(time(() => dispatch({ t: 'message:delete', id: m.id, channelId: LONG }, new AbortController().signal)));
    await settle();
  }
  // locked messages, drawn as such; then each opens as its key arrives
  const locked = [];
  for (let r = 0; r < runs; r++) {
    const m = pick(3 * runs + r);
    locked.push({ m, content: m.content });
    Object.assign(m, { locked: true, content: '' });
  }
  C.renderMessages();
  await settle();
  for (const { m, content } of locked) {
    Object.assign(m, { locked: false, content });
    out.key.push(time(() => ctx.events.emit('room:redraw', { channelId: LONG })));
    await settle();
  }
  return { rows: rowCount(), del: medians(out.del), edit: medians(out.edit), react: medians(out.react), key: medians(out.key) };
}

// Opening room 'id' (loaded): the newest rows on screen, then all of them.
async function open(id) {
  const stop = taskProbe();
  const t = performance.now();
  // (the room being left may keep its rows in view a frame longer)
  const last = String(S.box.get(id).list.at(-1).id);
  const newest = () => {
    const rows = document.querySelectorAll('#messages .msg');
    return rows.length > 0 && /** @type {HTMLElement} */ (rows[rows.length - 1]).dataset.id === last;
  };
  const [, first] = await onScreen(() => C.openChannel(id), newest);
  while (!C.listComplete()) await new Promise((r) => setTimeout(r, 1));
  layout();
  const all = performance.now() - t;
  await settle();
  return { first, all, longest: stop() };
}

async function comingBack(runs) {
  S.channels.set(OTHER, room(OTHER, 'autre', 1000));
  S.box.set(OTHER, box(messages(OTHER, 1000)));
  const fresh = await open(OTHER);
  const back = [];
  for (let r = 0; r < runs; r++) {
    await open(LONG);
    back.push(await open(OTHER));
  }
  const pickM = (k) => median(back.map((x) => x[k]));
  return { fresh, back: { first: pickM('first'), all: pickM('all'), longest: pickM('longest'), worst: Math.max(...back.map((x) => x.longest)) } };
}

const host = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.bench;
const progress = (text) => { if (host) host.postMessage('progress: ' + text); };

async function run(runs) {
  document.getElementById('auth').hidden = true;
  document.getElementById('app').hidden = false;
  progress('first drawings');
  const first = await firstDraws(runs);
  people();
  S.channels = new Map([[LONG, room(LONG, 'long', 10000)]]);
  S.box = new Map();
  progress('encrypting the long room');
  await prepareLong();
  serve();
  const pageRuns = [];
  for (let r = 0; r < runs; r++) {
    progress('older pages, run ' + (r + 1) + ' of ' + runs);
    pageRuns.push(await olderPages());
  }
  const pages = pageRuns[0].map((p, i) => ({ ms: median(pageRuns.map((run) => run[i].ms)), rows: p.rows }));
  const longest = pageRuns.map((run) => Math.max(...run.map((p) => p.longest)));
  progress('one-row changes');
  const rows = await oneRow(runs);
  progress('opening loaded rooms');
  const back = await comingBack(runs);
  // whether the style sheet's contained rows apply in this engine
  const contained = getComputedStyle(document.querySelector('#messages .msg')).contain;
  const chunks = document.getElementById('messages').childElementCount;
  return { first, pages, longest: { median: median(longest), worst: Math.max(...longest) }, rows, back, contained, chunks };
}
window.bench = run;

// In the bench host: run once the page is up, post the figures.
if (host) {
  const post = (text) => host.postMessage(text);
  const go = () => run(RUNS_IN_HOST).then((r) => post(JSON.stringify(r)), (e) => post('error: ' + (e && e.stack || e)));
  const wait = () => (document.getElementById('auth').hidden ? setTimeout(wait, 50) : go());
  wait();
}
`;

const ms = (v) => `${v.toFixed(1)} ms`;
function report(title, r) {
  const lines = [`\n${title}`];
  const row = (label, value, target = '', ok = null) =>
    lines.push(`  ${label.padEnd(50)}${value.padStart(20)}${target.padStart(12)}${ok === null ? '' : ok ? '   met' : '   MISS'}`);
  lines.push(`  ${''.padEnd(50)}${'figure'.padStart(20)}${'target'.padStart(12)}`);
  const p = (n) => r.pages[n - 1];
  lines.push('  older pages of a 10,000-message room, 200 members (history answer to rows laid out)');
  for (const n of [1, 10, 20]) row(`  page ${n} (${p(n).rows} rows after)`, ms(p(n).ms));
  const ratio = p(20).ms / p(1).ms;
  row('  page 20 against page 1', `${ratio.toFixed(2)}x`, '<= 1.5x', ratio <= 1.5);
  row('  longest task on the way (median; worst run)', `${ms(r.longest.median)}; ${r.longest.worst.toFixed(1)}`, '<= 50 ms', r.longest.median <= 50);
  lines.push(`  one-row changes with ${r.rows.rows} rows loaded (script + layout)`);
  for (const [label, f] of [['a deletion', r.rows.del], ['an edit', r.rows.edit], ['a reaction', r.rows.react], ['a key opening a locked message', r.rows.key]]) {
    row(`  ${label}`, `${f.script.toFixed(1)} + ${ms(f.total - f.script)}`, '< 8 ms', f.total < 8);
  }
  lines.push('  opening a loaded room of 1,000 messages');
  const b = r.back.back;
  row('  coming back: newest rows on screen', ms(b.first), '< 100 ms', b.first < 100);
  row('  coming back: longest task (median; worst)', `${ms(b.longest)}; ${b.worst.toFixed(1)}`, '<= 50 ms', b.longest <= 50);
  row('  coming back: all rows in', ms(b.all));
  const f = r.back.fresh;
  row('  first time: newest rows; all; longest task', `${f.first.toFixed(1)}; ${f.all.toFixed(0)}; ${f.longest.toFixed(1)}`);
  lines.push('  drawing for the first time (script + until on screen)');
  const full = r.first[1000].full;
  row('  1,000 messages', `${full.script.toFixed(1)} + ${ms(full.total - full.script)}`, '< 200 ms', full.total < 200);
  row('  1,000 messages: all rows in', ms(r.first[1000].all));
  for (const n of [300, 1000]) {
    const x = r.first[n];
    if (n === 300) row('  300 messages', `${x.full.script.toFixed(1)} + ${ms(x.full.total - x.full.script)}`);
    row(`  bare DOM build of ${n} rows`, `${x.bare.script.toFixed(1)} + ${ms(x.bare.total - x.bare.script)}`);
    row(`  one row appended after ${n}`, `${x.append.script.toFixed(1)} + ${ms(x.append.total - x.append.script)}`);
  }
  lines.push(`  rows contained (layout and paint): ${r.contained && r.contained !== 'none' ? r.contained : 'no'}; ${r.chunks} chunks at the end`);
  return lines.join('\n');
}

const bundle = await bundleEntry(ENTRY.replace('RUNS_IN_HOST', String(RUNS)), 'bench-render.js');

if (only.includes('chromium')) {
  const server = await startPageServer({ app: bundle });
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage({ viewport: VIEW, locale: 'fr-FR' });
    await page.goto(`${server.url}/`);
    await page.waitForFunction(() => window.bench && !document.getElementById('auth').hidden);
    const r = await page.evaluate((runs) => window.bench(runs), RUNS);
    console.log(report(`Chromium ${browser.version()}, medians of ${RUNS} runs`, r));
  } finally {
    await browser.close();
    await server.close();
  }
}

if (only.includes('webkit')) {
  const { benchInWebKit } = await import('./webkit-host.mjs');
  const dist = (name) => here(`../dist/${name}`);
  const { version, figures } = await benchInWebKit({
    'index.html': dist('index.html'),
    'style.css': dist('style.css'),
    'crypto.js': dist('crypto.js'),
    'geist.woff2': dist('fonts/geist.woff2'),
    'app.js': { text: bundle },
    'config.js': { text: configModule({ server: 'http://127.0.0.1:9', autostartAtFirstRun: false, platform: 'linux' }) },
  }, { args: [String(VIEW.width), String(VIEW.height)], timeoutS: Number(opt('--timeout') || 900) });
  console.log(report(`WebKitGTK ${version} (bench host), medians of ${RUNS} runs`, figures));
}
