// The life of a participation in Chromium: a lost link and the rejoin,
// endings decided by the server, stale answers and rosters, room changes,
// signals that must not be taken, links that never connect, logout and
// engines without peer connections.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setup, until, sleep, heard } from './voice-harness.mjs';

test('a killed socket suspends and resumes with a new generation, the same live microphone and no chime', { timeout: 120000 }, async (t) => {
  const g = await setup();
  t.after(() => g.close());
  const [ana, ben] = await g.inRoom('ana', 'ben');
  await heard(ben, ana.id);
  const before = await ana.v(() => {
    window.__micBefore = window.__t.V.stream;
    return { gen: window.__t.V.gen, tones: window.__tones.length };
  });
  g.control.closeUser('ana', 1011);
  await ana.page.waitForFunction(() => document.getElementById('voice-label').textContent === 'Reconnexion…');
  assert.equal(await ana.v(() => window.__t.V.peers.size), 0);
  await ana.page.waitForFunction((gen) => window.__t.V.gen > gen && !window.__t.V.joining, before.gen, { timeout: 20000 });
  const after = await ana.v(() => ({
    same: window.__t.V.stream === window.__micBefore,
    live: window.__t.V.stream.getAudioTracks().every((tr) => tr.readyState === 'live' && tr.enabled),
    label: document.getElementById('voice-label').textContent,
    tones: window.__tones.length,
  }));
  assert.deepEqual(after, { same: true, live: true, label: 'Vocal connecté', tones: before.tones });
  // ben drops the old link on the new roster and answers the new call.
  await ben.page.waitForFunction(([id, gen]) => window.__t.V.peers.get(id)?.gen > gen, [ana.id, before.gen]);
  await heard(ben, ana.id);
  await heard(ana, ben.id);
  // A participant coming back on a new connection brings no chime to ben.
  const joins = g.control.framesIn('voice:join', ana.id);
  assert.equal(joins.length, 2);
  assert.deepEqual(await ben.tones(), [523.25, 783.99]);
  assert.deepEqual(ben.problems, []);
});

test('endings from the server: each reason its text, the microphone released; other rooms ignored', { timeout: 120000 }, async (t) => {
  const g = await setup();
  t.after(() => g.close());
  const ana = await g.member('ana');
  const ben = await g.member('ben');
  g.srv.voice.max = 1;
  await ana.join(g.room);
  await ana.joined();
  await ben.join(g.room);
  await ben.page.waitForFunction(() => document.getElementById('voice-panel').hidden);
  assert.deepEqual(await ben.toasts(), ['Le salon vocal est plein (1 personnes au maximum).']);
  assert.equal(await ben.v(() => window.__t.V.stream), null);
  g.srv.voice.max = 10;

  const cases = [
    [{ reason: 'full' }, 'Le salon vocal est plein.'],
    [{ reason: 'full', max: 0 }, 'Le salon vocal est plein.'],
    [{ reason: 'elsewhere' }, 'Tu as rejoint le vocal depuis un autre appareil.'],
    [{ reason: 'deleted' }, 'Ce salon vocal a été supprimé.'],
    [{ reason: 'missing' }, 'Ce salon vocal n’existe plus.'],
    [{ reason: 'kicked' }, 'Tu as quitté le vocal.'],
    [{}, 'Tu as quitté le vocal.'],
  ];
  for (const [fields, text] of cases) {
    await ben.join(g.room);
    await ben.joined();
    await ben.v(() => { window.__mic = window.__t.V.stream; document.getElementById('toasts').replaceChildren(); });
    // For another room: nothing happens.
    g.control.push('ben', { t: 'voice:ended', channelId: g.other, reason: 'deleted' });
    g.control.push('ben', { t: 'voice:ended', channelId: g.room, ...fields });
    await ben.page.waitForFunction(() => document.getElementById('voice-panel').hidden);
    const out = await ben.v(() => ({
      toasts: [...document.querySelectorAll('#toasts .toast')].map((e) => e.textContent),
      released: window.__mic.getTracks().every((tr) => tr.readyState === 'ended'),
      peers: window.__t.V.peers.size,
      meters: window.__t.V.meters.size,
      here: !!document.querySelector('#voice-channels .here'),
    }));
    assert.deepEqual(out, { toasts: [text], released: true, peers: 0, meters: 0, here: false }, JSON.stringify(fields));
    // The server still lists ben: leave for real before the next round.
    g.srv.voice.endRoom(g.room, 'test');
    await ana.page.waitForFunction(() => !window.__t.S.voice.size);
    await ana.join(g.room);
    await ana.joined();
  }
});

test('a stale answer gets a leave for its room only; a roster without the own generation rejoins silently; switching rooms leaves quietly', { timeout: 120000 }, async (t) => {
  const g = await setup();
  t.after(() => g.close());
  const [ana, ben] = await g.inRoom('ana', 'ben');
  await heard(ana, ben.id);
  const tones = (await ana.tones()).length;

  g.control.push('ana', { t: 'voice:joined', channelId: g.other, gen: 999, peers: [], iceServers: [] });
  await g.control.waitFor(() => g.control.framesIn('voice:leave', 'ana').length === 1);
  assert.deepEqual(g.control.framesIn('voice:leave', 'ana'), [{ t: 'voice:leave', channelId: g.other }]);
  assert.equal(await ana.v(() => window.__t.V.channelId), g.room);

  const gen = await ana.v(() => window.__t.V.gen);
  g.control.push('ana', { t: 'voice', channelId: g.room, members: [{ userId: ben.id, muted: false, deafened: false, gen: 2 }] });
  await ana.page.waitForFunction((old) => window.__t.V.gen > old && !window.__t.V.joining, gen);
  assert.equal(g.control.framesIn('voice:join', 'ana').length, 2);
  await heard(ben, ana.id);
  assert.equal((await ana.tones()).length, tones);

  // Another room: leave sent for the first, no leave chime, a new stream.
  await ana.v(() => { window.__mic = window.__t.V.stream; });
  await ana.join(g.other);
  await ana.joined();
  const leaves = g.control.framesIn('voice:leave', 'ana');
  assert.deepEqual(leaves.at(-1), { t: 'voice:leave', channelId: g.room });
  const sw = await ana.v(() => ({
    old: window.__mic.getTracks().every((tr) => tr.readyState === 'ended'),
    fresh: window.__t.V.stream !== window.__mic,
    where: document.getElementById('voice-where').textContent,
  }));
  assert.deepEqual(sw, { old: true, fresh: true, where: 'Jeux' });
  assert.deepEqual((await ana.tones()).slice(tones), [523.25, 783.99]);
  // ben heard ana leave: the leave chime.
  await ben.page.waitForFunction(() => window.__tones.slice(-2).join() === '783.99,523.25');
});

test('signals from outside the roster or an older generation are dropped; swallowed signals show the person lost after the grace', { timeout: 120000 }, async (t) => {
  const g = await setup();
  t.after(() => g.close());
  const ana = await g.member('ana');
  const ben = await g.member('ben');
  const cem = await g.member('cem');
  g.srv.voice.relay = () => false;
  await ana.join(g.room);
  await ana.joined();
  await ben.join(g.room);
  await ben.joined();
  await ben.v((id) => { window.__t.V.peers.get(id).mark = 1; }, ana.id);
  const offer = { description: { type: 'offer', sdp: 'v=0\r\n' } };
  // ana itself; cem is in no room; ana's older generation. The last two
  // wait for a roster that lists them, handled once they are held.
  g.control.push('ana', { t: 'voice:signal', from: ana.id, fromGen: 1, data: offer });
  g.control.push('ana', { t: 'voice:signal', from: cem.id, fromGen: 1, data: offer });
  g.control.push('ben', { t: 'voice:signal', from: ana.id, fromGen: (await ana.v(() => window.__t.V.gen)) - 1, data: offer });
  for (const m of [ana, ben]) await m.page.waitForFunction(() => window.__t.vc.held.size === 1);
  assert.deepEqual(await ana.v(() => [...window.__t.V.peers.keys()]), []);
  assert.deepEqual(await ben.v((id) => window.__t.V.peers.get(id).mark, ana.id), 1);

  // No signal ever arrives: ben's link to ana stays unconnected and turns
  // lost only once the grace is over, without any other event.
  const sel = `[data-voice-user="${ana.id}"]`;
  await sleep(1000);
  assert.equal(await ben.v((s) => document.querySelector(s).classList.contains('lost'), sel), false);
  await ben.page.waitForFunction((s) => document.querySelector(s).classList.contains('lost'), sel, { timeout: 10000 });
  const since = await ben.v((id) => performance.now() - window.__t.V.peers.get(id).since, ana.id);
  assert.ok(since >= 8000, String(since));
  assert.equal(await ben.v((s) => document.querySelector(s).title, sel), 'Pas de liaison avec ana pour l’instant');
  // Own entry, and everyone seen from outside the room, never lost.
  assert.equal(await ben.v((id) => document.querySelector(`[data-voice-user="${id}"]`).classList.contains('lost'), ben.id), false);
  assert.equal(await cem.v(() => document.querySelectorAll('.voice-person.lost').length), 0);
});

test('an offer relayed before the roster that lists its sender still connects; a held signal whose sender is not listed with its generation in time is dropped', { timeout: 120000 }, async (t) => {
  const g = await setup();
  t.after(() => g.close());
  const ana = await g.member('ana');
  const ben = await g.member('ben');
  const cem = await g.member('cem');
  await ben.join(g.room);
  await ben.joined();
  // ben is sent no roster until the test hands it over: ana's offer reaches
  // ben before any roster that lists ana.
  const kept = [];
  g.srv.voice.rosterFor = (frame, id) => id !== ben.id || (kept.push(frame), false);
  await ana.join(g.room);
  await ana.joined();
  await g.control.waitFor(() => g.control.framesOut('voice:signal', 'ben').some((f) => f.data.description?.type === 'offer'), {
    what: 'the offer relayed to ben',
  });
  const held = (n) => ben.page.waitForFunction((n) => window.__t.vc.held.size === n, n, { timeout: 10000 });
  await ben.page.waitForFunction(() => window.__t.vc.held.size > 0);
  assert.deepEqual(await ben.v(() => [...window.__t.V.peers.keys()]), []);
  g.srv.voice.rosterFor = () => true;
  g.control.push('ben', kept.at(-1));
  await heard(ben, ana.id);
  await heard(ana, ben.id);

  // Rosters as the server would send them, with cem listed as the test says.
  const gens = Object.fromEntries(g.srv.voice.participations().map((p) => [p.userId, p.gen]));
  const roster = (cemGen) => ({
    t: 'voice', channelId: g.room,
    members: [ben.id, ana.id].map((id) => ({ userId: id, gen: gens[id], muted: false, deafened: false }))
      .concat(cemGen == null ? [] : [{ userId: cem.id, gen: cemGen, muted: false, deafened: false }]),
  });
  const offer = { description: { type: 'offer', sdp: 'v=0\r\n' } };
  const cemListed = (gen) => ben.page.waitForFunction(([room, id, gen]) => (window.__t.S.voice.get(room) || [])
    .some((m) => m.userId === id && m.gen === gen), [g.room, cem.id, gen]);
  // The next roster lists cem with another generation.
  g.control.push('ben', { t: 'voice:signal', from: cem.id, fromGen: 50, data: offer });
  g.control.push('ben', roster(51));
  await cemListed(51);
  // No roster within the wait: dropped, even when a later roster lists cem.
  g.control.push('ben', { t: 'voice:signal', from: cem.id, fromGen: 52, data: offer });
  await held(1);
  await held(0);
  // (the roster hands held signals on as it is taken in)
  g.control.push('ben', roster(52));
  await cemListed(52);
  assert.deepEqual(await ben.v(() => [...window.__t.V.peers.values()].map((p) => [p.userId, p.gen])), [[ana.id, gens[ana.id]]]);
  assert.equal((await ben.stats(ana.id)).state, 'connected');
  g.control.push('ben', roster(null));
  for (const m of [ana, ben]) assert.deepEqual(m.problems, []);
});

test('logout leaves first; an ended login releases everything; no peer connections: the message and no join', { timeout: 120000 }, async (t) => {
  const g = await setup();
  t.after(() => g.close());
  // The settings dialog's logout button: the leave goes out quietly while
  // the link still stands, then the login ends.
  const ana = await g.member('ana');
  await ana.join(g.room);
  await ana.joined();
  await ana.v(() => { window.__mic = window.__t.V.stream; document.getElementById('logout').click(); });
  await ana.page.waitForFunction(() => !document.getElementById('auth').hidden);
  assert.deepEqual(g.control.framesIn('voice:leave', 'ana'), [{ t: 'voice:leave', channelId: g.room }]);
  assert.deepEqual(await ana.tones(), [523.25, 783.99]);
  assert.deepEqual(await ana.v(() => ({
    released: window.__mic.getTracks().every((tr) => tr.readyState === 'ended'),
    panel: document.getElementById('voice-panel').hidden,
  })), { released: true, panel: true });
  await until(() => !g.srv.voice.participations().length, { what: 'the participation to end' });

  // The login ended by the server (4001): everything released, nothing sent.
  const bea = await g.member('bea');
  await bea.join(g.room);
  await bea.joined();
  await bea.v(() => { window.__mic = window.__t.V.stream; });
  g.control.closeUser('bea', 4001);
  await bea.page.waitForFunction(() => !document.getElementById('auth').hidden);
  assert.deepEqual(await bea.v(() => ({
    released: window.__mic.getTracks().every((tr) => tr.readyState === 'ended'),
    room: window.__t.V.channelId,
    panel: document.getElementById('voice-panel').hidden,
    meterTimer: window.__t.V.meterTimer,
  })), { released: true, room: null, panel: true, meterTimer: null });
  assert.equal(g.control.framesIn('voice:leave', 'bea').length, 0);

  const old = await g.member('old', { noRtc: true });
  await old.join(g.room);
  await old.page.waitForSelector('#toasts .toast');
  assert.deepEqual(await old.toasts(), ['Le vocal demande un navigateur récent et une adresse en https.']);
  assert.equal(await old.v(() => window.__t.V.channelId), null);
  assert.equal(g.control.framesIn('voice:join', 'old').length, 0);
});

test('the list: admin edit button, former members, rename of the joined room, offline click', { timeout: 120000 }, async (t) => {
  const g = await setup();
  t.after(() => g.close());
  const ana = await g.member('ana', { admin: true });
  const ben = await g.member('ben');
  // While the microphone is being granted: "Connexion…", the room marked.
  await ana.v(() => { window.__micDelay = 1500; });
  await ana.join(g.room);
  assert.deepEqual(await ana.v((id) => ({
    label: document.getElementById('voice-label').textContent,
    pending: document.getElementById('voice-label').classList.contains('pending'),
    here: document.querySelector(`[data-voice="${id}"]`).classList.contains('here'),
  }), g.room), { label: 'Connexion…', pending: true, here: true });
  await ana.joined();
  assert.equal(await ana.v(() => document.getElementById('voice-label').classList.contains('pending')), false);
  const row = await ana.v((id) => {
    const edit = document.querySelector(`[data-edit-voice="${id}"]`);
    return { title: edit.title, label: edit.getAttribute('aria-label') };
  }, g.room);
  assert.deepEqual(row, { title: 'Modifier', label: 'Modifier Salon vocal' });
  assert.equal(await ben.v(() => document.querySelectorAll('[data-edit-voice]').length), 0);
  // Someone connecting now learns the rosters from the ready frame.
  const cem = await g.member('cem');
  await cem.page.waitForSelector(`[data-key="${g.room}"] [data-voice-user="${ana.id}"]`);
  // Pressing the edit button asks for the room dialog, once, and joins
  // nothing.
  await ana.page.click(`[data-edit-voice="${g.other}"]`);
  assert.deepEqual(await ana.v(() => window.__t.edits), [{ id: g.other }]);
  assert.equal(await ana.v(() => window.__t.V.channelId), g.room);

  // A participant whose record is gone reads "Ancien membre".
  g.control.push('ben', { t: 'voice', channelId: g.other, members: [{ userId: 4242, muted: true, deafened: false, gen: 7 }] });
  await ben.page.waitForFunction(() => document.querySelector('[data-voice-user="4242"] .who')?.textContent === 'Ancien membre');

  // Renaming the joined room updates the panel, the pill and the row.
  const ch = { ...g.srv.publicChannel(g.srv.state.channels.get(g.room)), name: 'Apéro' };
  g.control.push('ana', { t: 'channel', channel: ch });
  await ana.page.waitForFunction(() => document.getElementById('voice-where').textContent === 'Apéro');
  assert.deepEqual(await ana.v((id) => [
    document.getElementById('voice-pill').textContent,
    document.querySelector(`[data-voice="${id}"]`).getAttribute('aria-label'),
  ], g.room), ['Apéro', 'Apéro : tu es dans ce salon vocal']);

  // Offline: the offline toast and nothing else.
  g.control.holdReady(true);
  g.control.closeUser('ben', 1011);
  await ben.page.waitForFunction(() => !window.__t.S.connected);
  await ben.join(g.room);
  assert.deepEqual(await ben.toasts(), ['Pas de connexion. Réessaie dans un instant.']);
  assert.equal(await ben.v(() => window.__t.V.channelId), null);
});
