// Members' names, room names, texts and file names holding direction
// controls (RLO, LRO, LRI, RLI, FSI, PDI, RLM) and right-to-left letters,
// in every place the page shows them among its own texts: nothing of what
// stands around them is reordered, and file names show their controls as
// marks. Each place is checked after the rules of the bidirectional
// algorithm (tests/support/bidi-check.mjs) and, where the page's own words
// share the line, by where the engine lays out each character. Addresses
// with right-to-left parts read part after part, left to right. The tests
// of the message list, of addresses and of the safety-code dialog and the
// administration panel also run in WebKitGTK (OSTREL_E2E_ENGINE=webkit);
// the others drive the page with Playwright's keyboard and file chooser.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setup } from './conv-harness.mjs';
import { engine } from '../support/webkit-page.mjs';
import { BIDI_PROBE, CONTROLS, hex, plainLeak } from '../support/bidi-check.mjs';
import { notifBody } from '../../page/ui/notify-text.js';
import { firstStrong } from '../../page/ui/bidi.js';

const HEB = '\u05d0';
const nameWith = (c) => `a${c}${HEB}z`;
const roomWith = (c) => `s${c}${HEB}`;
const fileWith = (c) => `rapport${c}fdp.exe`;

let w;
let bob;
let r;
const people = []; // per control: { c, user: { id }, rooms: { room, dm }, ids: { text, file, reply } }
let mentionId;
let reactedId;
// Addresses with right-to-left parts: Arabic and Hebrew segments with
// numbers after them, a right-to-left host name, a direction control.
const ADDRESSES = [
  'https://exemple.org/سلام/123/fin',
  'https://exemple.org/שלום/42/עולם/7?q=ב&n=3#קטע',
  'https://مثال.إختبار/صفحة/2',
  'https://exemple.org/\u202eسلام/5.pdf',
];
// each in a French message and in an Arabic one
const AROUND = [(a) => `voir ${a} ici`, (a) => `راجع ${a} هنا`];
const addressIds = []; // [address, message id, reply id]
// Texts whose direction the page takes from their first letter, a mention
// or an address aside: the notification of each begins with the same.
const DIRECTED = [
  '@שרה bonjour', 'مرحبا @bob !', '```\nשלום\n``` ok', 'https://exemple.org/a مرحبا', '**שלום** ok',
  'salut @שרה 12 fois', '123 !', '\u200fabc', '\u2067שלום\u2069 bonjour',
];
const directedIds = [];
// Names holding a line or a paragraph separator.
const SEPARATED = { user: 'lou\u2028ise', room: 'salon\u2029deux', file: 'note\u2028deux.txt' };
const separated = {};
// A member removed for good in the administration panel: right-to-left
// letters and direction controls in the name.
let leavingId;

before(async () => {
  w = await setup();
  // wide: the members column shows beside the chat
  bob = await w.device('bob', { viewport: { width: 1280, height: 800 } });
  // an administrator, who sees the administration panel
  w.srv.state.users.get(bob.id).isAdmin = true;
  r = await w.room('général', { members: [bob] });
  let at = Date.now() - 3_600_000;
  for (const c of CONTROLS) {
    // (a key to compare safety codes with: bob's own will do)
    const user = w.srv.addAccount({ username: nameWith(c), publicKey: bob.publicKey });
    const room = await w.room(roomWith(c), { members: [bob] });
    const dm = await w.room('', { kind: 'dm', dmOf: [user, bob], members: [bob] });
    // an edited text, a file, and bob's reply to the text
    const text = await r.post(user, '', at += 60_000);
    Object.assign(text, { enc: await r.enc(`texte ${c}${HEB}`, user, { e: text.id }), editedAt: at + 1000 });
    const file = w.srv.addMessage({
      channelId: r.id, userId: user.id, createdAt: at += 60_000, attachment: { id: `f${people.length}`, size: 12 },
      enc: await r.enc('', user, { f: { k: 'k', iv: 'iv', n: fileWith(c), m: 'application/octet-stream', s: 12 } }),
    });
    const reply = w.srv.addMessage({
      channelId: r.id, userId: bob.id, createdAt: at += 60_000,
      enc: await r.enc('vu', bob, { r: text.id }), reply: { id: text.id, userId: user.id, enc: text.enc, hasAttachment: false },
    });
    people.push({ c, user: { id: user.id }, rooms: { room: room.id, dm: dm.id }, ids: { text: text.id, file: file.id, reply: reply.id } });
  }
  // a right-to-left name mentioned before a number; a reaction from everyone
  const sara = w.srv.addAccount({ username: 'שרה' });
  mentionId = (await r.post(sara, 'salut @שרה 12 fois', at += 60_000)).id;
  // each address in a message, and in the excerpt of a reply to it
  for (const a of ADDRESSES) {
    for (const around of AROUND) {
      const said = await r.post(sara, around(a), at += 60_000);
      const reply = w.srv.addMessage({
        channelId: r.id, userId: bob.id, createdAt: at += 60_000,
        enc: await r.enc('vu', bob, { r: said.id }), reply: { id: said.id, userId: sara.id, enc: said.enc, hasAttachment: false },
      });
      addressIds.push([a, said.id, reply.id]);
    }
  }
  for (const text of DIRECTED) directedIds.push((await r.post(sara, text, at += 60_000)).id);
  leavingId = w.srv.addAccount({ username: `\u202e${HEB}\u2067x` }).id;
  const lou = w.srv.addAccount({ username: SEPARATED.user });
  separated.user = lou.id;
  separated.room = (await w.room(SEPARATED.room, { members: [bob] })).id;
  separated.file = w.srv.addMessage({
    channelId: r.id, userId: lou.id, createdAt: at += 60_000, attachment: { id: 'sep', size: 12 },
    enc: await r.enc('', lou, { f: { k: 'k', iv: 'iv', n: SEPARATED.file, m: 'text/plain', s: 12 } }),
  }).id;
  reactedId = (await r.post(bob, 'réagissez', at += 60_000, {
    reactions: [{ emoji: '👍', users: [...people.map((p) => p.user.id), sara.id, bob.id] }],
  })).id;
  await bob.start();
  await bob.page.waitForFunction(([room, id]) => window.__c.S.current === room && document.querySelector(`.msg[data-id="${id}"]`), [r.id, reactedId]);
  // (WebKitGTK's page runs a function's source)
  await bob.page.evaluate(engine() === 'webkit' ? `() => ${BIDI_PROBE}` : BIDI_PROBE);
});
after(() => w?.close());

// What is wrong, one line per place: `note(where, what)` keeps a `what`
// that is not null.
function problems() {
  const found = [];
  const note = (where, what) => { if (what) found.push(`${where}: ${what}`); };
  return { found, note };
}
// Runs `fn` in the page for each person; it yields [place, what] pairs,
// and may add a plain text to check with its own parts: [place, text, own].
async function perPerson(note, fn) {
  for (const p of people) {
    for (const [place, what, own] of await bob.page.evaluate(fn, p)) {
      if (own) await plain(note, `${hex(p.c)} ${place}`, what, own);
      else note(`${hex(p.c)} ${place}`, what);
    }
  }
}
// A plain text: its members' parts isolated, its own parts in their order.
async function plain(note, where, text, own) {
  note(where, plainLeak(text, own));
  note(where, await bob.page.evaluate(([t, o]) => window.__bidi.textOrder(t, o), [text, own]));
}

test('message list: authors, quoted authors, texts before the page’s marks, file names, mentions, names under reactions', async () => {
  const { found, note } = problems();
  await perPerson(note, (p) => {
    const { leak, order, rules } = window.__bidi;
    const row = (id) => document.querySelector(`.msg[data-id="${id}"]`);
    const text = row(p.ids.text);
    const ref = row(p.ids.reply).querySelector('.reply-ref');
    const content = text.querySelector('.content');
    const name = row(p.ids.file).querySelector('.file-name');
    const marks = [...name.querySelectorAll('.bidi-mark')].map((m) => m.textContent).join();
    const code = `U+${p.c.codePointAt(0).toString(16).toUpperCase()}`;
    return [
      ['author', leak(text.querySelector('.author'), text.querySelector('.msg-head'))],
      ['quoted author', leak(ref.querySelector('.who'), ref)],
      ['text then (modifié)', content.querySelector('.edited') ? order(content, { app: '.edited' }) : 'no (modifié)'],
      ...[...content.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE && !rules.balanced(n.data))
        .map((n) => ['text', `${JSON.stringify(n.data)} leaves a control open`]),
      ['file name', /[\u200e\u200f\u202a-\u202e\u2066-\u2069]/.test(name.textContent) || marks !== code ? `shows ${JSON.stringify(name.textContent)}` : null],
      ['file name order', order(name, { member: '.bidi-mark' })],
    ];
  });

  const mention = await bob.page.evaluate((id) => {
    const content = document.querySelector(`.msg[data-id="${id}"] .content`);
    const tag = content.querySelector('.mention-tag');
    return [window.__bidi.leak(tag, content), window.__bidi.order(content, { member: '.mention-tag' })];
  }, mentionId);
  for (const what of mention) note('mention of שרה', what);

  const reaction = await bob.page.evaluate((id) => {
    const b = document.querySelector(`.msg[data-id="${id}"] .reaction`);
    return { title: b.title, label: b.getAttribute('aria-label') };
  }, reactedId);
  const commas = Array(people.length + 1).fill(', ');
  await plain(note, 'reaction tooltip', reaction.title, commas);
  note('reaction name', plainLeak(reaction.label, ['👍 9 : ', ...commas]));
  assert.deepEqual(found, []);
  assert.deepEqual(bob.problems, []);
});

test('a text reads in the direction of its first letter, a mention or an address aside, as its notification begins', async () => {
  const members = new Set(['שרה', 'bob']);
  const found = [];
  for (const [i, text] of DIRECTED.entries()) {
    const { page, side } = await bob.page.evaluate((id) => {
      const content = document.querySelector(`.msg[data-id="${id}"] .content`);
      // the side the text starts on: its first line against its box
      const range = document.createRange();
      range.selectNodeContents(content);
      const [line, box] = [range.getClientRects()[0], content.getBoundingClientRect()];
      return { page: getComputedStyle(content).direction, side: line.left - box.left < box.right - line.right ? 'ltr' : 'rtl' };
    }, directedIds[i]);
    // as a notification service lays it out: by its first strong letter
    const notified = firstStrong(notifBody({ content: text }, (n) => members.has(n)));
    if (page !== notified) found.push(`${JSON.stringify(text)}: the page reads it ${page}, its notification ${notified}`);
    if (side !== page) found.push(`${JSON.stringify(text)}: read ${page}, it starts on the other side`);
  }
  assert.deepEqual(found, []);
});

test('line and paragraph separators show as marks in the names of members, rooms and files', async () => {
  const shown = await bob.page.evaluate(([ids, room]) => {
    const file = document.querySelector(`.msg[data-id="${ids.file}"]`);
    const mark = file.querySelector('.file-name .bidi-mark');
    return {
      author: file.querySelector('.author').textContent,
      member: document.querySelector(`#members [data-user="${ids.user}"] .who`).textContent,
      room: document.querySelector(`#channels [data-channel="${room}"] .name`).textContent,
      file: file.querySelector('.file-name').textContent,
      // the box of the mark is drawn, on the name's one line
      markWidth: mark ? Math.round(mark.getBoundingClientRect().width) > 0 : false,
      lines: file.querySelector('.file-name').getClientRects().length,
    };
  }, [separated, separated.room]);
  assert.deepEqual(shown, {
    author: 'lou[U+2028]ise', member: 'lou[U+2028]ise', room: 'salon[U+2029]deux', file: 'noteU+2028deux.txt', markWidth: true, lines: 1,
  });
});

test('an address reads part after part, left to right, in a link that opens it and in a reply’s excerpt', async () => {
  const { found, note } = problems();
  const shown = (address) => address.replace('\u202e', 'U+202E');
  for (const [address, id, replyId] of addressIds) {
    for (const [place, selector] of [['link', `.msg[data-id="${id}"] .content a`], ['excerpt', `.msg[data-id="${replyId}"] .reply-ref .excerpt`]]) {
      const got = await bob.page.evaluate(([sel, text]) => {
        const el = document.querySelector(sel);
        if (!el) return { missing: true };
        // The address's parts as it reads (each run of letters and digits,
        // each other character, a mark's text apart from the address's),
        // whatever elements hold them, each with the box of its range on
        // screen: they stand left to right.
        const from = el.textContent.indexOf(text);
        if (from < 0) return { shows: el.textContent };
        const boxes = [];
        const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
        let at = 0;
        for (let n = walker.nextNode(); n; at += n.data.length, n = walker.nextNode()) {
          const start = Math.max(from - at, 0);
          const end = Math.min(from + text.length - at, n.data.length);
          if (start >= end) continue;
          for (const m of n.data.slice(start, end).matchAll(/[\p{L}\p{M}\p{N}]+|[^]/gu)) {
            const r = document.createRange();
            r.setStart(n, start + m.index);
            r.setEnd(n, start + m.index + m[0].length);
            const rects = [...r.getClientRects()].filter((b) => b.width > 0);
            boxes.push({ what: m[0], left: Math.min(...rects.map((b) => b.left)), right: Math.max(...rects.map((b) => b.right)) });
          }
        }
        let order = null;
        for (let i = 1; i < boxes.length && !order; i++) {
          if (boxes[i].left < boxes[i - 1].right - 1) order = `«${boxes[i].what}» stands before «${boxes[i - 1].what}»`;
        }
        return { order, href: el.getAttribute('href') };
      }, [selector, shown(address)]);
      const where = `${address}, ${place} ${place === 'link' ? id : replyId}`;
      if (got.missing) note(where, 'missing');
      else if (got.shows !== undefined) note(where, `shows ${JSON.stringify(got.shows)}`);
      else {
        note(where, got.order);
        if (place === 'link') note(where, got.href === new URL(address).href ? null : `opens ${got.href}`);
      }
    }
  }
  assert.deepEqual(found, []);
});

test('safety-code dialog and administration panel', async () => {
  const { found, note } = problems();
  const click = (sel) => bob.page.evaluate((s) => document.querySelector(s).click(), sel);
  const toastOf = (own) => bob.page.waitForFunction((start) => [...document.querySelectorAll('#toasts .toast')].map((e) => e.textContent)
    .filter((t) => t.includes(start)).pop(), own).then((h) => h.jsonValue());
  const clearToasts = () => bob.page.evaluate(() => { for (const e of document.querySelectorAll('#toasts .toast')) e.remove(); });
  const opened = (id) => bob.page.waitForFunction((d) => document.getElementById(d).open, id);
  for (const p of people) {
    const where = (place) => `${hex(p.c)} ${place}`;
    await bob.page.evaluate((id) => window.__c.ctx.events.emit('room:open', { channelId: id }), p.rooms.dm);
    await bob.page.waitForFunction((id) => window.__c.S.current === id && !document.getElementById('verify-peer').hidden, p.rooms.dm);
    await plain(note, where('safety-code button'), await bob.page.evaluate(() => document.getElementById('verify-peer').title), ['Comparer le code de sécurité avec ']);
    await click('#verify-peer');
    await opened('verify-dialog');
    await bob.page.waitForFunction(() => document.getElementById('verify-code').textContent);
    await plain(note, where('safety-code title'), await bob.page.evaluate(() => document.getElementById('verify-title').textContent), ['Code de sécurité avec ']);
    await click('#verify-ok');
    await plain(note, where('verified toast'), await toastOf(' est vérifié.'), [' est vérifié.']);
    await click('#verify-peer');
    await opened('verify-dialog');
    await bob.page.waitForFunction(() => !document.getElementById('verify-undo').hidden);
    await plain(note, where('safety-code state'), await bob.page.evaluate(() => document.getElementById('verify-state').textContent), ['Vous l’avez déjà comparé : ', ' est vérifié.']);
    await click('#verify-undo');
    await plain(note, where('verification removed toast'), await toastOf(' retirée.'), ['Vérification de ', ' retirée.']);
    await clearToasts();
  }

  for (const p of people) {
    const where = (place) => `${hex(p.c)} ${place}`;
    await click('#open-settings');
    await opened('settings-dialog');
    note(where('administration row'), await bob.page.evaluate((id) => {
      const row = document.querySelector(`#admin-members [data-remove="${id}"]`).closest('li');
      return window.__bidi.leak(row.querySelector('.who'), row);
    }, p.user.id));
    await click(`#admin-members [data-remove="${p.user.id}"]`);
    await opened('confirm-dialog');
    await plain(note, where('removal question'), await bob.page.evaluate(() => document.getElementById('confirm-text').textContent),
      ['Retirer ', ' ? Ses messages restent, mais il ou elle ne pourra plus se connecter.']);
    await click('#confirm-dialog button[value="cancel"]');
    await bob.page.waitForFunction(() => !document.getElementById('confirm-dialog').open);
  }
  // a removal confirmed: the server's word, with the name isolated
  await click('#open-settings');
  await opened('settings-dialog');
  await click(`#admin-members [data-remove="${leavingId}"]`);
  await opened('confirm-dialog');
  await click('#confirm-ok');
  await plain(note, 'confirmed removal toast', await toastOf(' a été retiré.'), [' a été retiré.']);
  await clearToasts();
  // back to the room the next test starts in
  await bob.page.evaluate((id) => window.__c.ctx.events.emit('room:open', { channelId: id }), r.id);
  await bob.page.waitForFunction((id) => window.__c.S.current === id, r.id);
  assert.deepEqual(found, []);
  assert.deepEqual(bob.problems, []);
});

const CHROMIUM_ONLY = { skip: engine() === 'webkit' && 'drives the page with Playwright' };

test('sidebar, members column, typing line, reply bar, header, placeholder, room start and toast', CHROMIUM_ONLY, async () => {
  const { found, note } = problems();
  // where the names stand at rest
  await perPerson(note, (p) => {
    const { leak } = window.__bidi;
    const inList = (list, id) => document.querySelector(`#${list} [data-channel="${id}"]`);
    const member = document.querySelector(`#members [data-user="${p.user.id}"]`);
    return [
      ['room list', leak(inList('channels', p.rooms.room).querySelector('.name'), inList('channels', p.rooms.room))],
      ['private list', leak(inList('dms', p.rooms.dm).querySelector('.name'), inList('dms', p.rooms.dm))],
      ['members column', leak(member.querySelector('.who'), member)],
      ['member tooltip', member.title, ['Écrire à ', ' en privé']],
    ];
  });

  // the typing line, one name and two
  const typing = (userId, n) => {
    w.control.push('bob', { t: 'typing', channelId: r.id, userId });
    return bob.page.waitForFunction((k) => document.querySelectorAll('#typing strong').length === k, n);
  };
  const typingLine = () => bob.page.evaluate(() => {
    const line = document.getElementById('typing');
    return [...[...line.querySelectorAll('strong')].map((s) => window.__bidi.leak(s, line)), window.__bidi.order(line, { member: 'strong' })];
  });
  for (const [i, p] of people.entries()) {
    const next = people[(i + 1) % people.length];
    await typing(p.user.id, 1);
    for (const what of await typingLine()) note(`${hex(p.c)} typing`, what);
    await typing(next.user.id, 2);
    for (const what of await typingLine()) note(`${hex(p.c)} and ${hex(next.c)} typing`, what);
    // the marks end with a message of theirs; here, with the typing map
    // emptied
    await bob.page.evaluate(() => { window.__c.S.typing.clear(); window.__c.C.renderTyping(); });
  }

  // the reply bar
  for (const p of people) {
    await bob.page.evaluate((id) => document.querySelector(`.msg[data-id="${id}"] [data-action="reply"]`).click(), p.ids.text);
    const bar = await bob.page.evaluate(() => {
      const line = document.getElementById('context-text');
      return [window.__bidi.leak(line.querySelector('b'), line), window.__bidi.order(line, { member: 'b' })];
    });
    for (const what of bar) note(`${hex(p.c)} reply bar`, what);
  }
  await bob.page.keyboard.press('Escape');

  // each conversation and room opened: header, placeholder, the room's
  // start; then the room deleted while open, and its toast
  const header = () => window.__bidi.leak(document.getElementById('channel-name'), document.querySelector('.chat-title'));
  for (const p of people) {
    await bob.page.click(`#dms [data-channel="${p.rooms.dm}"]`);
    await bob.page.waitForFunction((id) => window.__c.S.current === id, p.rooms.dm);
    note(`${hex(p.c)} private header`, await bob.page.evaluate(header));
    await plain(note, `${hex(p.c)} private placeholder`, await bob.page.locator('#input').getAttribute('placeholder'), ['Écrire à ']);

    const room = p.rooms.room;
    await bob.page.click(`#channels [data-channel="${room}"]`);
    await bob.page.waitForFunction((id) => window.__c.S.current === id
      && document.querySelector('#history-state h3')?.textContent.startsWith('Bienvenue dans #'), room);
    note(`${hex(p.c)} room header`, await bob.page.evaluate(header));
    await plain(note, `${hex(p.c)} room placeholder`, await bob.page.locator('#input').getAttribute('placeholder'), ['Écrire dans #']);
    await plain(note, `${hex(p.c)} room start`, await bob.page.locator('#history-state h3').textContent(), ['Bienvenue dans #']);
    w.control.push('bob', { t: 'channel:delete', id: room });
    const own = ['Le salon #', ' a été supprimé.'];
    const toast = await bob.page.waitForFunction((start) => [...document.querySelectorAll('#toasts .toast')].map((e) => e.textContent)
      .filter((t) => t.startsWith(start)).pop(), own[0]).then((h) => h.jsonValue());
    await plain(note, `${hex(p.c)} toast`, toast, own);
    await bob.page.evaluate(() => { for (const e of document.querySelectorAll('#toasts .toast')) e.remove(); });
  }
  assert.deepEqual(found, []);
  assert.deepEqual(bob.problems, []);
});

test('the file being prepared shows its name’s controls as marks', CHROMIUM_ONLY, async () => {
  await bob.page.click(`#channels [data-channel="${r.id}"]`);
  await bob.page.waitForFunction((id) => window.__c.S.current === id, r.id);
  for (const [i, p] of people.entries()) {
    await bob.page.setInputFiles('#file', { name: fileWith(p.c), mimeType: 'application/octet-stream', buffer: Buffer.alloc(i + 1) });
    // the preview of this file, once sent (its size tells it from the one before)
    const name = await bob.page.waitForFunction((size) => {
      const info = document.querySelector('#upload-preview .info');
      const b = info && info.querySelector('b');
      return b && info.textContent.includes(size) && {
        text: b.textContent, order: window.__bidi.order(b, { member: '.bidi-mark' }),
      };
    }, `${i + 1} o`).then((h) => h.jsonValue());
    assert.deepEqual(name, { text: `rapport${hex(p.c)}fdp.exe`, order: null }, hex(p.c));
  }
});
