// Who is here, in the real page: the members column, private conversations
// asked for and opened, the header of a private conversation and presence.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setup, sleep } from './conv-harness.mjs';

test('members column, private conversations opened from it and from the picker, their header and presence', async (t) => {
  const w = await setup();
  t.after(() => w.close());
  const ana = await w.bot('Ana');
  const eve = await w.bot('ève');
  const zoe = await w.bot('zoé');
  // wide: the members column is shown beside the chat
  const bob = await w.device('bob', { viewport: { width: 1280, height: 800 } });
  w.srv.state.users.get(zoe.id).removed = true;
  const room = await w.room('général', { members: [ana, bob] });
  await ana.connect();
  await bob.start();
  await bob.page.waitForFunction((id) => window.__c.S.current === id, room.id);
  const column = await bob.page.evaluate(() => [...document.querySelectorAll('#members > *')].map((e) => (e.tagName === 'H3'
    ? e.textContent
    : [...e.querySelectorAll('.member')].map((b) => `${b.querySelector('.who').textContent}${b.classList.contains('self') ? '(moi)' : ''}|${b.title}`))));
  assert.deepEqual(column, [
    'En ligne (2)', ['Ana|Écrire à Ana en privé', 'bob(moi)|C’est toi'],
    'Hors ligne (1)', ['ève|Écrire à ève en privé'],
  ]);
  // the own row does nothing; another member's asks the server
  await bob.page.click('#members .member.self');
  await bob.page.click(`#members [data-user="${ana.id}"]`);
  await bob.page.waitForFunction(() => document.getElementById('channel-name').dataset.kind === 'dm');
  // (its history, empty, comes a moment later)
  await bob.page.waitForFunction(() => !document.getElementById('history-state').textContent.startsWith('Chargement'));
  assert.equal(w.control.framesIn('dm:open', 'bob').length, 1);
  const dmId = await bob.page.evaluate(() => window.__c.S.current);
  const header = await bob.page.evaluate(() => ({
    name: document.getElementById('channel-name').textContent,
    topic: document.getElementById('channel-topic').textContent,
    placeholder: document.getElementById('input').placeholder,
    firstDm: document.querySelector('#dms li button').dataset.channel,
    history: document.getElementById('history-state').textContent,
  }));
  assert.deepEqual(header, {
    name: 'Ana', topic: 'En ligne', placeholder: 'Écrire à Ana', firstDm: String(dmId),
    history: 'AnaVotre conversation privée commence ici. Personne d’autre ne la voit.',
  });
  w.control.push('bob', { t: 'presence', userId: ana.id, online: false });
  await bob.page.waitForFunction(() => document.getElementById('channel-topic').textContent === 'Hors ligne');

  // an existing conversation opens without asking the server again
  await bob.page.click(`#channels [data-channel="${room.id}"]`);
  await bob.page.click(`#members [data-user="${ana.id}"]`);
  await bob.page.waitForFunction((id) => window.__c.S.current === id, dmId);
  await sleep(200);
  assert.equal(w.control.framesIn('dm:open', 'bob').length, 1);
  assert.equal(await bob.page.evaluate(() => location.hash), `#c${dmId}`);

  // the picker lists the others, online first; a pick asks for that conversation
  w.control.push('bob', { t: 'presence', userId: eve.id, online: true });
  await bob.page.waitForFunction(() => document.querySelectorAll('#members h3')[0].textContent === 'En ligne (2)');
  await bob.page.click('#new-dm');
  const picks = await bob.page.evaluate(() => [...document.querySelectorAll('#dm-pick .member')].map((b) => `${b.querySelector('.who').textContent}|${b.querySelector('.role').textContent}`));
  assert.deepEqual(picks, ['ève|en ligne', 'Ana|']);
  await bob.page.click(`#dm-pick [data-pick="${eve.id}"]`);
  await bob.page.waitForFunction(() => document.getElementById('channel-name').textContent === 'ève');
  assert.equal(await bob.page.evaluate(() => document.getElementById('dm-dialog').open), false);
  // conversations without messages keep their order, above those with some
  const dms = () => bob.page.evaluate(() => [...document.querySelectorAll('#dms .name')].map((e) => e.textContent));
  assert.deepEqual(await dms(), ['Ana', 'ève']);
  await bob.page.evaluate(() => { for (const li of document.querySelectorAll('#dms li')) li.__mark = li.dataset.key; });
  w.control.push('bob', { t: 'channel', channel: { id: dmId, lastMessageId: 3 } });
  await bob.page.waitForFunction(() => document.querySelector('#dms .name').textContent === 'ève');
  assert.deepEqual(await dms(), ['ève', 'Ana']);
  // the rows were moved, not made again
  assert.equal(await bob.page.evaluate(() => [...document.querySelectorAll('#dms li')].every((li) => li.__mark === li.dataset.key)), true);
  // a partial record keeps the rest of the stored one
  assert.deepEqual(await bob.page.evaluate((id) => window.__c.S.channels.get(id).kind, dmId), 'dm');
  assert.deepEqual(bob.problems, []);
});

test('while the link is being restored, presence is unknown: no dots, no online or offline group, no presence line', async (t) => {
  const w = await setup();
  t.after(() => w.close());
  const ana = await w.bot('Ana');
  await w.bot('ève');
  const bob = await w.device('bob', { viewport: { width: 1280, height: 800 } });
  const room = await w.room('général', { members: [ana, bob] });
  const dm = await w.room('', { kind: 'dm', dmOf: [ana, bob], members: [ana, bob] });
  await ana.connect();
  await bob.start();
  await bob.page.waitForFunction((id) => window.__c.S.current === id, room.id);
  await bob.page.click(`#dms [data-channel="${dm.id}"]`);
  await bob.page.waitForFunction(() => document.getElementById('channel-topic').textContent === 'En ligne');
  const seen = () => bob.page.evaluate(() => ({
    headings: [...document.querySelectorAll('#members h3')].map((e) => e.textContent),
    dots: document.querySelectorAll('#members [data-presence], #dms [data-presence]').length,
    offline: document.querySelectorAll('#members .member.offline').length,
    topic: document.getElementById('channel-topic').textContent,
  }));
  assert.deepEqual(await seen(), { headings: ['En ligne (2)', 'Hors ligne (1)'], dots: 4, offline: 1, topic: 'En ligne' });

  w.control.fail('/ws', { refuse: true });
  w.control.closeUser('bob', 1012);
  await bob.page.waitForFunction(() => !document.getElementById('conn').hidden);
  assert.deepEqual(await seen(), { headings: ['Membres (3)'], dots: 0, offline: 0, topic: '' });
  await bob.page.click('#new-dm');
  assert.deepEqual(await bob.page.evaluate(() => [...document.querySelectorAll('#dm-pick .member')].map((b) => [
    b.querySelector('.who').textContent, b.querySelector('.role').textContent, b.querySelector('[data-presence]') !== null,
  ])), [['Ana', '', false], ['ève', '', false]]);
  await bob.page.keyboard.press('Escape');

  // the link is back: presence with it
  w.control.clearFailure('/ws');
  await bob.page.evaluate(() => window.__c.ctx.link.wake());
  await bob.page.waitForFunction(() => document.getElementById('conn').hidden && window.__c.S.connected, null, { timeout: 30_000 });
  await bob.page.waitForFunction(() => document.getElementById('channel-topic').textContent === 'En ligne');
  assert.deepEqual(await seen(), { headings: ['En ligne (2)', 'Hors ligne (1)'], dots: 4, offline: 1, topic: 'En ligne' });
});

test('long names stay on one line with an ellipsis in the sidebar and the members column, at the smallest and the default size, light and dark', async (t) => {
  const w = await setup();
  t.after(() => w.close());
  const long = await w.bot('MAXIMILIEN-WOLFGANG-MORA'); // 24 characters, the longest name
  const bob = await w.device('bob');
  const room = await w.room('ANNONCES-ET-DISCUSSIONS-GÉNÉRALE', { members: [long, bob] }); // 32
  await w.room('UN-AUTRE-SALON-AU-NOM-BIEN-LONG!', { members: [long, bob] });
  const voice = await w.room('SALON-VOCAL-POUR-LES-LONGS-SOIRS', { kind: 'voice' });
  await w.room('', { kind: 'dm', dmOf: [long, bob], members: [long, bob] });
  w.srv.state.voice.set(voice.id, [{ userId: long.id, gen: 1, muted: false, deafened: false }]);
  await long.connect();
  await bob.start();
  await bob.page.waitForFunction((id) => window.__c.S.current === id, room.id);

  for (const [width, height] of [[380, 520], [1200, 800]]) {
    for (const scheme of ['light', 'dark']) {
      await bob.page.setViewportSize({ width, height });
      await bob.page.emulateMedia({ colorScheme: scheme });
      const seen = await bob.page.evaluate(() => {
        const out = [];
        // Neither column scrolls sideways.
        for (const id of ['side-scroll', 'members']) {
          const el = document.getElementById(id);
          if (el.scrollWidth > el.clientWidth) out.push(`${id} scrolls sideways (${el.scrollWidth} > ${el.clientWidth})`);
        }
        // Every row, the open room's highlight among them, stays inside its column.
        for (const row of document.querySelectorAll('#side-scroll .channel, #side-scroll .voice-person, #members .member')) {
          const column = row.closest('#side-scroll, #members').getBoundingClientRect();
          const r = row.getBoundingClientRect();
          if (r.right > column.right + 0.5) out.push(`${row.textContent} runs ${Math.round(r.right - column.right)} px out`);
        }
        // Each name stays on one line, and ends in an ellipsis where it is
        // cut; a room name of 32 characters always is.
        const names = [...document.querySelectorAll('#channels .name, #dms .name, #voice-channels .name, .voice-person .who, #members .who')]
          .filter((e) => e.textContent.length >= 24);
        for (const e of names) {
          const s = getComputedStyle(e);
          if (s.textOverflow !== 'ellipsis' || s.whiteSpace !== 'nowrap') out.push(`${e.textContent} may wrap or be cut without an ellipsis`);
          if (e.textContent.length === 32 && e.scrollWidth <= e.clientWidth) out.push(`${e.textContent} shown whole`);
        }
        return { out, names: names.length, background: getComputedStyle(document.body).backgroundColor };
      });
      const label = `${width} × ${height}, ${scheme}`;
      assert.deepEqual(seen.out, [], label);
      // two rooms, the voice room and the private conversation, the voice
      // room's person, the members column's row
      assert.equal(seen.names, 6, label);
      assert.equal(seen.background === 'rgb(19, 19, 21)', scheme === 'dark', label); // the dark --bg
    }
  }
  assert.deepEqual(bob.problems, []);
});

test('a renamed room and a member\'s new colour show at once wherever they appear', async (t) => {
  const w = await setup();
  t.after(() => w.close());
  const ana = await w.bot('Ana');
  const bob = await w.device('bob', { viewport: { width: 1280, height: 800 } });
  const room = await w.room('général', { members: [ana, bob] });
  await w.room('', { kind: 'dm', dmOf: [ana, bob], members: [ana, bob] });
  await ana.connect();
  await bob.start();
  await bob.page.waitForFunction(() => document.querySelector('#history-state h3')?.textContent === 'Bienvenue dans #général');

  w.control.push('bob', { t: 'channel', channel: { id: room.id, name: 'accueil' } });
  await bob.page.waitForFunction(() => document.getElementById('channel-name').textContent === 'accueil');
  const named = await bob.page.evaluate(() => ({
    heading: document.querySelector('#history-state h3').textContent,
    sidebar: document.querySelector('#channels .name').textContent,
    placeholder: document.getElementById('input').placeholder,
  }));
  assert.deepEqual(named, { heading: 'Bienvenue dans #accueil', sidebar: 'accueil', placeholder: 'Écrire dans #accueil' });

  // the members column and the private conversation's row, drawn by the
  // same frame
  const next = ((await bob.page.evaluate((id) => window.__c.S.users.get(id).color, ana.id)) + 3) % 8;
  w.control.push('bob', { t: 'user', user: { id: ana.id, color: next } });
  await bob.page.waitForFunction(([id, c]) => document.querySelector(`#members [data-user="${id}"] .chip`).dataset.color === c, [ana.id, String(next)]);
  const chips = await bob.page.evaluate((id) => [
    document.querySelector(`#members [data-user="${id}"] .chip`).dataset.color,
    document.querySelector('#dms .chip').dataset.color,
  ], ana.id);
  assert.deepEqual(chips, [String(next), String(next)]);
  assert.deepEqual(bob.problems, []);
});
