// The message list in the real page: grouping, day separators and the
// "Nouveaux" separator (Paris time, with a fixed clock), hostile text from
// another member shown as text, and rows changed in place by edits,
// reactions and deletions.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setup, rows } from './conv-harness.mjs';

const at = (s) => new Date(s).getTime();

test('groups, day separators and one "Nouveaux" separator after its day separator, never before an own message', async (t) => {
  const w = await setup();
  t.after(() => w.close());
  const ana = await w.bot('ana');
  const bob = await w.device('bob', { clock: at('2026-03-10T12:00:00+01:00') });
  const r = await w.room('général', { members: [ana, bob] });
  const other = await w.room('autre', { members: [ana, bob] });
  const m = {};
  // 23:58 the day before; then times of the day in Paris
  m.a = await r.post(ana, 'a', at('2026-03-09T23:58:00+01:00'));
  m.b = await r.post(ana, 'b', at('2026-03-10T00:02:00+01:00'));
  m.c = await r.post(ana, 'c', at('2026-03-10T00:08:59+01:00')); // 6 min 59 s: same group
  m.d = await r.post(ana, 'd', at('2026-03-10T00:15:59+01:00')); // 7 min exactly: new group
  m.e = await r.post(bob, 'e (moi)', at('2026-03-10T00:16:10+01:00'));
  m.f = w.srv.addMessage({
    channelId: r.id, userId: ana.id, createdAt: at('2026-03-10T00:16:30+01:00'),
    enc: await r.enc('f', ana, { r: m.d.id }), reply: { id: m.d.id, userId: ana.id, enc: m.d.enc, hasAttachment: false },
  });
  m.g = await r.post(ana, 'g', at('2026-03-10T00:17:00+01:00')); // after a reply, same author: continues
  const x = await other.post(ana, 'x', at('2026-03-09T22:00:00+01:00'));
  await other.post(ana, 'y', at('2026-03-10T09:00:00+01:00'));
  // read up to d in the first room (e is bob's own), up to x in the other
  w.srv.state.reads.set(bob.id, new Map([[r.id, m.d.id], [other.id, x.id]]));
  // the first text room in the ready frame's order opens
  await bob.start();
  await bob.page.waitForFunction(() => document.querySelectorAll('#messages .msg').length === 7);
  const list = await rows(bob.page);
  const shape = list.map((x) => (x.kind === 'msg' ? `${x.text}${/\bfirst\b/.test(x.cls) ? '+' : ''}${/has-reply/.test(x.cls) ? 'R' : ''}` : `${x.kind}:${x.text}`));
  assert.deepEqual(shape, [
    'day:Hier', 'a+', 'day:Aujourd’hui', 'b+', 'c', 'd+', 'e (moi)+', 'new-marker:Nouveaux', 'f+R', 'g',
  ]);
  // first rows show the day-aware stamp, continuing rows the time only
  const stamps = await bob.page.evaluate(() => [...document.querySelectorAll('#messages .msg')].map((li) => li.querySelector('.stamp').textContent));
  assert.deepEqual(stamps.slice(0, 3), ['hier à 23:58', '00:02', '00:08']);

  // in the other room the separator stands after the new day's separator
  await bob.page.click(`#channels [data-channel="${other.id}"]`);
  await bob.page.waitForFunction(() => document.querySelectorAll('#messages .msg').length === 2);
  const second = (await rows(bob.page)).map((x) => (x.kind === 'msg' ? x.text : x.kind));
  assert.deepEqual(second, ['day', 'x', 'day', 'new-marker', 'y']);
  assert.deepEqual(bob.problems, []);
});

test('hostile text from a member is shown as text; links only for http(s); mentions and big emoji', async (t) => {
  const w = await setup();
  t.after(() => w.close());
  const ana = await w.bot('ana');
  const bob = await w.device('bob');
  const r = await w.room('général', { members: [ana, bob] });
  await ana.connect();
  await bob.start();
  await bob.page.waitForFunction(() => window.__c.getBox(window.__c.S.current).loaded);
  const hostile = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script> **gras** '
    + '[x](javascript:alert(1)) javascript:alert(1) https://exemple.fr/a"onmouseover="window.__pwned=3 (voir https://exemple.fr/b_(c)). @bob @personne';
  await ana.say(r.id, r.keyId, hostile);
  await ana.say(r.id, r.keyId, '🎉 🎉 🎉');
  await bob.page.waitForFunction(() => document.querySelectorAll('#messages .msg').length === 2);
  const seen = await bob.page.evaluate(() => {
    const row = document.querySelector('#messages .msg');
    const content = row.querySelector('.content');
    return {
      pwned: window.__pwned ?? null,
      tags: [...content.querySelectorAll('*')].map((e) => e.tagName.toLowerCase()),
      text: content.textContent,
      links: [...content.querySelectorAll('a')].map((a) => [a.getAttribute('href'), a.textContent, a.target, a.rel]),
      mentions: [...content.querySelectorAll('.mention-tag')].map((e) => e.textContent),
      mentionRow: row.classList.contains('mention'),
      big: document.querySelectorAll('#messages .content.big').length,
    };
  });
  assert.equal(seen.pwned, null);
  assert.ok(!seen.tags.includes('img') && !seen.tags.includes('script'), seen.tags.join());
  assert.ok(seen.text.startsWith('<img src=x onerror="window.__pwned=1"><script>'));
  assert.deepEqual(seen.links, [
    ['https://exemple.fr/a', 'https://exemple.fr/a', '_blank', 'noopener noreferrer nofollow'],
    ['https://exemple.fr/b_(c)', 'https://exemple.fr/b_(c)', '_blank', 'noopener noreferrer nofollow'],
  ]);
  assert.deepEqual(seen.mentions, ['@bob']);
  assert.equal(seen.mentionRow, true);
  assert.equal(seen.big, 1);
});

test('edits, reactions and deletions change the rows in place; tool buttons follow who may do what', async (t) => {
  const w = await setup();
  t.after(() => w.close());
  const ana = await w.bot('ana');
  const bob = await w.device('bob');
  const r = await w.room('général', { members: [ana, bob] });
  const first = await r.post(ana, 'premier');
  const mine = await r.post(bob, 'le mien');
  await bob.start();
  await bob.page.waitForFunction(() => document.querySelectorAll('#messages .msg').length === 2);
  const tools = await bob.page.evaluate(() => [...document.querySelectorAll('#messages .msg')].map((li) => [...li.querySelectorAll('.tools button')].map((b) => `${b.dataset.action}:${b.getAttribute('aria-label')}`)));
  assert.deepEqual(tools, [
    ['react-pick:Réagir', 'reply:Répondre'],
    ['react-pick:Réagir', 'reply:Répondre', 'edit:Modifier', 'delete:Supprimer'],
  ]);
  const edited = { ...first, enc: await r.enc('corrigé', ana, { e: first.id }), editedAt: Date.now() };
  w.control.push('bob', [
    { t: 'message:edit', message: edited },
    { t: 'reactions', messageId: first.id, channelId: r.id, reactions: [{ emoji: '👍', users: [ana.id, bob.id] }] },
  ]);
  await bob.page.waitForFunction((id) => document.querySelector(`.msg[data-id="${id}"] .reaction`), first.id);
  const row = await bob.page.evaluate((id) => {
    const li = document.querySelector(`.msg[data-id="${id}"]`);
    const b = li.querySelector('.reaction');
    return { text: li.querySelector('.content').textContent, pressed: b.getAttribute('aria-pressed'), label: b.getAttribute('aria-label'), n: b.querySelector('.n').textContent };
  }, first.id);
  assert.deepEqual(row, { text: 'corrigé(modifié)', pressed: 'true', label: '👍 2 : ana, bob', n: '2' });
  w.control.push('bob', [
    { t: 'reactions', messageId: first.id, channelId: r.id, reactions: [] },
    { t: 'message:delete', id: mine.id, channelId: r.id },
  ]);
  await bob.page.waitForFunction((id) => !document.querySelector(`.msg[data-id="${id}"]`), mine.id);
  assert.equal(await bob.page.locator('#messages .reactions').count(), 0);
  const events = await bob.page.evaluate(() => window.__c.events.filter(([n]) => n === 'message:deleted').map(([, d]) => d));
  assert.deepEqual(events, [{ id: mine.id, channelId: r.id }]);
  assert.deepEqual(bob.problems, []);
});

test('attachments: pictures reserve their fitted size and ask for their file; cards ask for a download; locked and old ones', async (t) => {
  const w = await setup();
  t.after(() => w.close());
  const ana = await w.bot('ana');
  const bob = await w.device('bob');
  const r = await w.room('général', { members: [ana, bob] });
  const file = (f) => ({ k: 'a2V5', iv: 'aXY', ...f });
  const withFile = async (text, f, id) => w.srv.addMessage({
    channelId: r.id, userId: ana.id, enc: await r.enc(text, ana, { f: file(f) }), attachment: { id, size: 1 },
  });
  await withFile('', { n: 'photo.png', m: 'image/png', s: 1000, w: 4000, h: 3000 }, 'p1');
  await withFile('', { n: 'long.png', m: 'image/png', s: 1000, w: 100, h: 2000 }, 'p2');
  const card = await withFile('le devis', { n: 'devis.pdf', m: 'application/pdf', s: 2048 }, 'd1');
  // a body under a key bob does not hold
  w.srv.addMessage({ channelId: r.id, userId: ana.id, enc: { k: 'inconnue', iv: 'aXY', ct: 'Y3Q' }, attachment: { id: 'l1', size: 5 } });
  // from before encryption: clear text and the server's reference
  w.srv.addMessage({ channelId: r.id, userId: ana.id, content: 'vieux fichier', attachment: { id: 'v1', size: 2048 } });
  await bob.start();
  await bob.page.waitForFunction(() => document.querySelectorAll('#messages .msg').length === 5);
  const seen = await bob.page.evaluate(() => ({
    imgs: [...document.querySelectorAll('#messages .attachment img')].map((i) => [i.alt, i.getAttribute('width'), i.getAttribute('height'), i.className]),
    cards: [...document.querySelectorAll('#messages .file-card')].map((a) => [a.getAttribute('href'), a.getAttribute('download'), a.textContent]),
    locked: [...document.querySelectorAll('#messages .content.locked')].map((e) => e.textContent),
    lockedAttachments: [...document.querySelectorAll('#messages .msg')].filter((li) => li.querySelector('.locked') && li.querySelector('.attachment')).length,
    plain: [...document.querySelectorAll('#messages .edited')].map((e) => e.textContent),
    shown: window.__c.events.filter(([n]) => n === 'attachment:show').map(([, id]) => id),
  }));
  assert.deepEqual(seen.imgs, [['photo.png', '420', '315', 'sized'], ['long.png', '17', '340', 'sized']]);
  assert.deepEqual(seen.cards, [
    ['#', 'devis.pdf', 'devis.pdf2 Ko'],
    [`${w.server.url}/uploads/v1`, null, 'fichier2 Ko'],
  ]);
  assert.deepEqual(seen.locked, ['Message chiffré : la clé arrive dès qu’un ami se connecte.']);
  assert.equal(seen.lockedAttachments, 0);
  assert.deepEqual(seen.plain, ['(non chiffré)']);
  assert.deepEqual(seen.shown, ['p1', 'p2']);
  await bob.page.click(`.msg[data-id="${card.id}"] .file-card`);
  const asked = await bob.page.evaluate(() => window.__c.events.filter(([n]) => n === 'attachment:download').map(([, id]) => id));
  assert.deepEqual(asked, ['d1']);
  assert.ok(!bob.page.url().endsWith('#'), 'the card does not follow its "#" address');
});

test('a quote the server put under a reply gives way to the quoted message once it is loaded, in the same page or an older one', async (t) => {
  const w = await setup();
  t.after(() => w.close());
  w.srv.keys.pageSize = 3;
  const ana = await w.bot('ana');
  const cem = await w.bot('cem');
  const bob = await w.device('bob');
  // the same colour: only the quoted author's name tells them apart
  w.srv.state.users.get(ana.id).color = w.srv.state.users.get(cem.id).color;
  const r = await w.room('général', { members: [ana, cem, bob] });
  // The server's copy of a quoted body is bound to the room and an author,
  // not to the quoted message: it puts a body of ana's under replies to cem.
  const reply = async (to, text) => w.srv.addMessage({
    channelId: r.id, userId: ana.id, enc: await r.enc('réponse', ana, { r: to.id }),
    reply: { id: to.id, userId: ana.id, enc: await r.enc(text, ana), hasAttachment: false },
  });
  const early = await r.post(cem, 'd’accord');
  await r.post(ana, 'un');
  await r.post(ana, 'deux');
  const late = await r.post(cem, 'oui');
  // newest page: `late` with its reply, and the reply to `early`
  const toLate = await reply(late, 'oui');
  const toEarly = await reply(early, 'd’accord');
  await bob.start();
  const quote = (m) => bob.page.evaluate((id) => {
    const ref = document.querySelector(`.msg[data-id="${id}"] .reply-ref`);
    return `${ref.querySelector('.who').textContent}: ${ref.querySelector('.excerpt').textContent}`;
  }, m.id);
  await bob.page.waitForFunction(() => document.querySelectorAll('#messages .msg').length === 3);
  assert.equal(await quote(toLate), 'cem: oui');
  // the quoted message is not loaded yet: the server's copy stands
  assert.equal(await quote(toEarly), 'ana: d’accord');

  await bob.page.evaluate(() => window.__c.C.loadHistory(window.__c.S.current, true));
  await bob.page.waitForFunction(() => document.querySelectorAll('#messages .msg').length === 6);
  assert.equal(await quote(toEarly), 'cem: d’accord');
  assert.deepEqual(bob.problems, []);
});
