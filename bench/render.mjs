// Benchmark of the message list through the client's own code, in Debian's
// Chromium and in WebKitGTK (the program's web view, in the bench host of
// bench/crypto_host.cpp on a private virtual desktop). Prints figures;
// asserts nothing.
//
// - Drawing 300 and 1,000 opened messages for the first time, beside a bare
//   DOM build of rows of the same shape; one appended row.
// - A room of 10,000 messages scrolled back page by page (50 a page, the
//   chat server's size): the time of each older page, from the request to
//   the laid-out list, at pages 1, 10 and 20, and the longest task (script
//   and the rendering that follows) while each page comes in.
// - With 1,000 rows loaded: a deletion (through the frame's handler), and a
//   key's arrival that opens a locked message (the list's part of it).
// - Opening a loaded room of 1,000 messages: first time (no rows kept), and
//   coming back to it (rows kept): the time until its newest rows are on
//   screen, until all are, and the longest task on the way.
// Messages are old unencrypted ones, so that decryption (the crypto
// benchmark's business) stays out of the figures.
//
//   node bench/render.mjs [--runs N] [--only chromium,webkit] [--timeout S]
import { fileURLToPath } from 'node:url';
import { startPageServer } from '../tests/support/page-server.mjs';
import { launchBrowser } from '../tests/support/chromium.mjs';
import { bundleEntry } from '../tests/support/page-bundle.mjs';
import { configModule } from '../tools/page-config.mjs';

const args = process.argv.slice(2);
const opt = (name) => (args.includes(name) ? args[args.indexOf(name) + 1] : undefined);
const RUNS = Number(opt('--runs') || 15);
const only = (opt('--only') || 'chromium,webkit').split(',');
const VIEW = { width: 1280, height: 800 };
const here = (p) => fileURLToPath(new URL(p, import.meta.url));

// The page's own modules; the client is not started (no chat server): the
// state is filled in directly, as the ready frame would, and history pages
// come from a stand-in for the chat server's answer.
const ENTRY = `
import './page/main.js';
import { S } from './page/core/state.js';
import { ctx } from './page/core/ctx.js';
import { dispatch } from './page/core/link.js';
import { C } from './page/features/conversations/hub.js';

const WORDS = 'bonjour **tout** le monde, on se voit ~~demain~~ jeudi à https://exemple.fr/salle ? @ana @tous merci'.split(' ');
const PAGE = 50;

function people() {
  S.me = { id: 1, username: 'moi', color: 0, isAdmin: true, online: true, removed: false };
  S.users = new Map([[1, S.me], [2, { id: 2, username: 'ana', color: 2, online: true }], [3, { id: 3, username: 'bruno', color: 4, online: false }]]);
}
// n messages of room 'channelId', ids from 1, the last one a minute ago.
function messages(channelId, n) {
  const t0 = Date.now() - n * 100000;
  const list = [];
  for (let i = 1; i <= n; i++) {
    const author = [1, 2, 2, 3, 3, 3][i % 6];
    list.push({ id: i, channelId, userId: author, createdAt: t0 + i * 90000 + Math.floor(i / 7) * 90000 * 5,
      content: WORDS.slice(0, 3 + (i % 12)).join(' '), reactions: i % 10 === 0 ? [{ emoji: '👍', users: [1, 2] }] : [],
      locked: false, invalid: false });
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
// [script time, time with the layout that follows]
function time(fn) {
  const t = performance.now();
  fn();
  const built = performance.now();
  layout();
  return [built - t, performance.now() - t];
}
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const medians = (runs) => ({ script: median(runs.map((r) => r[0])), total: median(runs.map((r) => r[1])) });

// The longest task while it runs: the longest gap between two turns of a
// message loop, which takes in script, style, layout and paint alike.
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
    const raw = [];
    for (let r = 0; r < runs; r++) {
      fill(n); // a new box: no row kept
      full.push(time(() => C.renderMessages()));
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
    out[n] = { full: medians(full), bare: medians(raw), append: medians(add) };
  }
  return out;
}

// A room of 10,000 messages scrolled back 20 pages.
async function olderPages() {
  people();
  const all = messages(20, 10000);
  S.channels = new Map([[20, room(20, 'long', 10000)], [21, room(21, 'autre', 1000)]]);
  S.box = new Map();
  S.marker = 0;
  ctx.api = async (method, url) => {
    const q = new URL(url, 'http://x').searchParams;
    const before = q.has('before') ? Number(q.get('before')) : Infinity;
    const id = Number(q.get('channel'));
    const source = id === 20 ? all : [];
    const older = source.filter((m) => m.id < before);
    const page = older.slice(Math.max(0, older.length - PAGE));
    return { messages: page.map((m) => ({ ...m, reactions: m.reactions.map((r) => ({ ...r })) })), hasMore: older.length > page.length };
  };
  C.openChannel(20);
  while (!S.box.get(20).loaded) await new Promise((r) => setTimeout(r, 5));
  await settle();
  const pages = [];
  for (let p = 1; p <= 20; p++) {
    const stop = taskProbe();
    const t = performance.now();
    await C.loadHistory(20, true);
    layout();
    const ms = performance.now() - t;
    await settle();
    pages.push({ ms, longest: stop(), rows: document.querySelectorAll('#messages > .chunk > .msg').length });
    progress("page " + p + ": " + ms.toFixed(1) + " ms");
  }
  return pages;
}

// One-row changes in the open room (1,050 rows after the 20 pages).
async function oneRow(runs) {
  const b = S.box.get(20);
  const pick = (k) => b.list[50 + ((k * 31) % 900)];
  const del = [];
  for (let r = 0; r < runs; r++) {
    const m = pick(r);
    del.push(time(() => dispatch({ t: 'message:delete', id: m.id, channelId: 20 }, new AbortController().signal)));
    await settle();
  }
  // locked messages, drawn as such; then each opens as its key arrives
  const locked = [];
  for (let r = 0; r < runs; r++) {
    const m = pick(runs + r);
    locked.push({ m, content: m.content });
    Object.assign(m, { locked: true, content: '' });
  }
  C.renderMessages();
  await settle();
  const key = [];
  for (const { m, content } of locked) {
    Object.assign(m, { locked: false, content });
    key.push(time(() => ctx.events.emit('room:redraw', { channelId: 20 })));
    await settle();
  }
  return { rows: document.querySelectorAll('#messages > .chunk > .msg').length, del: medians(del), key: medians(key) };
}

// Opening room 'id' (loaded): the newest rows drawn, then all of them.
async function open(id) {
  const stop = taskProbe();
  const t = performance.now();
  C.openChannel(id);
  layout();
  const first = performance.now() - t;
  while (!C.listComplete()) await new Promise((r) => setTimeout(r, 1));
  layout();
  const all = performance.now() - t;
  await settle();
  return { first, all, longest: stop() };
}

async function comingBack(runs) {
  S.box.set(21, box(messages(21, 1000)));
  const fresh = await open(21);
  const back = [];
  for (let r = 0; r < runs; r++) {
    await open(20);
    back.push(await open(21));
  }
  const pickM = (k) => median(back.map((x) => x[k]));
  return { fresh, back: { first: pickM('first'), all: pickM('all'), longest: Math.max(...back.map((x) => x.longest)) } };
}

const host = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.bench;
const progress = (text) => { if (host) host.postMessage('progress: ' + text); };

async function run(runs) {
  document.getElementById('auth').hidden = true;
  document.getElementById('app').hidden = false;
  progress('first drawings');
  const first = await firstDraws(runs);
  progress('older pages');
  const pages = await olderPages();
  progress('one-row changes');
  const rows = await oneRow(runs);
  progress('opening loaded rooms');
  const back = await comingBack(Math.max(3, Math.floor(runs / 3)));
  // whether the style sheet's contained rows apply in this engine
  const contained = getComputedStyle(document.querySelector('#messages > .chunk > .msg')).contain;
  const chunks = document.getElementById('messages').childElementCount;
  return { first, pages, rows, back, contained, chunks };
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

const ms = (v) => `${v.toFixed(1)} ms`.padStart(10);
function report(title, r) {
  const lines = [`\n${title}`];
  const line = (label, ...values) => lines.push(`  ${label.padEnd(52)}${values.map(ms).join('')}`);
  lines.push(`  ${''.padEnd(52)}${'script'.padStart(10)}${'+ layout'.padStart(10)}`);
  for (const n of [300, 1000]) {
    line(`first drawing of ${n} messages`, r.first[n].full.script, r.first[n].full.total);
    line(`bare DOM build of ${n} rows`, r.first[n].bare.script, r.first[n].bare.total);
    line(`one row appended after ${n}`, r.first[n].append.script, r.first[n].append.total);
  }
  line(`a deletion, ${r.rows.rows} rows loaded`, r.rows.del.script, r.rows.del.total);
  line(`a key opening a locked message, ${r.rows.rows} rows`, r.rows.key.script, r.rows.key.total);
  lines.push(`  older pages of a 10,000-message room${'page'.padStart(15)}${'longest task'.padStart(20)}`);
  for (const p of [1, 10, 20]) {
    const f = r.pages[p - 1];
    lines.push(`  ${`page ${p} (${f.rows} rows after)`.padEnd(52)}${ms(f.ms)}${ms(f.longest).padStart(20)}`);
  }
  const longest = Math.max(...r.pages.map((p) => p.longest));
  lines.push(`  ${'longest task over the 20 pages'.padEnd(52)}${''.padStart(10)}${ms(longest).padStart(20)}`);
  lines.push(`  opening a loaded room of 1,000 messages${'newest'.padStart(13)}${'all'.padStart(10)}${'longest task'.padStart(14)}`);
  const openLine = (label, o) => lines.push(`  ${label.padEnd(52)}${ms(o.first)}${ms(o.all)}${ms(o.longest).padStart(14)}`);
  openLine('first time (no rows kept)', r.back.fresh);
  openLine('coming back (median; longest of all)', r.back.back);
  lines.push(`  rows contained (layout and paint): ${r.contained && r.contained !== 'none' ? r.contained : 'no'}; ${r.chunks} chunks at the end`);
  const p1 = r.pages[0].ms;
  const p20 = r.pages[19].ms;
  const verdict = (ok, text) => lines.push(`  ${ok ? 'met ' : 'MISS'} ${text}`);
  verdict(p20 <= 1.5 * p1, `page 20 within 1.5x page 1 (${(p20 / p1).toFixed(2)}x)`);
  verdict(longest <= 50, `no task over 50 ms scrolling back 20 pages (${longest.toFixed(1)} ms)`);
  verdict(Math.max(r.rows.del.total, r.rows.key.total) < 5, 'one-row changes under 5 ms with 1,000 rows');
  verdict(r.back.back.first < 100 && r.back.back.longest <= 50, 'coming back under 100 ms, no task over 50 ms');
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
  }, { args: [String(VIEW.width), String(VIEW.height)], timeoutS: Number(opt('--timeout') || 600) });
  console.log(report(`WebKitGTK ${version} (bench host), medians of ${RUNS} runs`, figures));
}
