// Benchmark of the message list in Debian's Chromium: a full redraw of 300
// and 1,000 opened messages, and one appended row, through the client's own
// renderer, beside a bare DOM build of rows of the same shape (chip, head,
// text, tool bar) put in with one replacement. Each run is timed twice:
// the script (rows built and put in) and with the layout forced after it
// (what a member waits for). Prints figures; asserts nothing.
//   node bench/render.mjs [--runs N]
import { startPageServer } from '../tests/support/page-server.mjs';
import { launchBrowser } from '../tests/support/chromium.mjs';
import { bundleEntry } from '../tests/support/page-bundle.mjs';

const args = process.argv.slice(2);
const at = args.indexOf('--runs');
const RUNS = at >= 0 ? Number(args[at + 1]) : 15;

// The page's own modules; the client is not started (no chat server): the
// state is filled in directly, as the ready frame and history would.
const ENTRY = `
import './page/main.js';
import { S } from './page/core/state.js';
import { C } from './page/features/conversations/hub.js';

const WORDS = 'bonjour **tout** le monde, on se voit ~~demain~~ jeudi à https://exemple.fr/salle ? @ana @tous merci'.split(' ');
function fill(n) {
  S.me = { id: 1, username: 'moi', color: 0, isAdmin: true, online: true, removed: false };
  S.users = new Map([[1, S.me], [2, { id: 2, username: 'ana', color: 2, online: true }], [3, { id: 3, username: 'bruno', color: 4, online: false }]]);
  S.channels = new Map([[10, { id: 10, kind: 'text', name: 'général', topic: '', lastMessageId: n }]]);
  S.current = 10;
  S.marker = Math.floor(n * 0.9);
  const t0 = Date.now() - n * 90000;
  const list = [];
  for (let i = 1; i <= n; i++) {
    const author = [1, 2, 2, 3, 3, 3][i % 6];
    list.push({ id: i, channelId: 10, userId: author, createdAt: t0 + i * 90000 * (i % 7 === 0 ? 6 : 1),
      content: WORDS.slice(0, 3 + (i % 12)).join(' '), reactions: i % 10 === 0 ? [{ emoji: '👍', users: [1, 2] }] : [],
      locked: false, invalid: false });
  }
  S.box = new Map([[10, { list, hasMore: false, loaded: true, loading: false, error: false }]]);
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
// [script time (rows built and put in), time with the layout that follows]
function time(fn) {
  const t = performance.now();
  fn();
  const built = performance.now();
  void scroller().scrollHeight; // layout
  return [built - t, performance.now() - t];
}
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const medians = (runs) => ({ script: median(runs.map((r) => r[0])), total: median(runs.map((r) => r[1])) });

window.bench = (runs) => {
  document.getElementById('auth').hidden = true;
  document.getElementById('app').hidden = false;
  const out = {};
  for (const n of [300, 1000]) {
    fill(n);
    const full = [];
    const raw = [];
    for (let r = 0; r < runs; r++) full.push(time(() => C.renderMessages()));
    for (let r = 0; r < runs; r++) raw.push(time(() => bare(S.box.get(10).list)));
    C.renderMessages();
    const add = [];
    for (let r = 0; r < runs; r++) {
      const box = S.box.get(10);
      const last = box.list[box.list.length - 1];
      const m = { ...last, id: last.id + 1, createdAt: last.createdAt + 1000, reactions: [] };
      box.list.push(m);
      add.push(time(() => C.appendMessage(m)));
    }
    out[n] = { full: medians(full), bare: medians(raw), append: medians(add) };
  }
  return out;
};
`;

const bundle = await bundleEntry(ENTRY, 'bench-render.js');

const server = await startPageServer({
  app: bundle,
});
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 }, locale: 'fr-FR' });
  await page.goto(`${server.url}/`);
  await page.waitForFunction(() => window.bench && !document.getElementById('auth').hidden);
  const r = await page.evaluate((runs) => window.bench(runs), RUNS);
  const ms = (v) => `${v.toFixed(1)} ms`.padStart(10);
  const line = (label, f) => console.log(`  ${label.padEnd(40)} ${ms(f.script)} ${ms(f.total)}`);
  console.log(`\nChromium ${browser.version()}, median of ${RUNS} runs`);
  console.log(`  ${''.padEnd(40)} ${'script'.padStart(10)} ${'+ layout'.padStart(10)}`);
  for (const n of [300, 1000]) {
    line(`full redraw of ${n} messages (client)`, r[n].full);
    line(`bare DOM build of ${n} rows`, r[n].bare);
    line(`one row appended after ${n}`, r[n].append);
  }
  const full = r[1000].full.total;
  console.log(full > 150
    ? `  1,000-row redraw with layout: ${ms(full - 150).trim()} over the 150 ms target (bare rows: ${ms(r[1000].bare.total).trim()})`
    : `  1,000-row redraw with layout within the 150 ms target`);
  const add = r[1000].append.total;
  console.log(add > 2 ? `  one appended row: ${ms(add - 2).trim()} over the 2 ms target` : '  one appended row within the 2 ms target');
} finally {
  await browser.close();
  await server.close();
}
