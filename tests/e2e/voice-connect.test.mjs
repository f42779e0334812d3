// Voice rooms for real in Chromium: members join, hear each other, mute and
// deafen, and the panel, pill and list follow the rosters.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setup, until, heard } from './voice-harness.mjs';

test('two then three members connect and hear each other; panel, pill and list follow', { timeout: 120000 }, async (t) => {
  const g = await setup();
  t.after(() => g.close());
  const ana = await g.member('ana');
  const ben = await g.member('ben');

  await ana.join(g.room);
  // Until the server answers, the panel reads "Connexion…" and the room is
  // already marked as the user's.
  await ana.joined();
  await ana.page.waitForSelector(`#voice-channels [data-voice-user="${ana.id}"]`);
  const panel = await ana.v(() => ({
    hidden: document.getElementById('voice-panel').hidden,
    label: document.getElementById('voice-label').textContent,
    where: document.getElementById('voice-where').textContent,
    pill: document.getElementById('voice-pill').textContent,
    here: document.querySelector('#voice-channels .channel.voice.here')?.getAttribute('aria-label'),
  }));
  assert.deepEqual(panel, {
    hidden: false, label: 'Vocal connecté', where: 'Salon vocal', pill: 'Salon vocal',
    here: 'Salon vocal : tu es dans ce salon vocal',
  });
  // ben sees ana in the room's list without being in it; the empty room has
  // no people list shown.
  await ben.page.waitForSelector(`#voice-channels [data-voice-user="${ana.id}"]`);
  assert.equal(await ben.v((id) => document.querySelector(`[data-key="${id}"] .voice-people`).hidden, g.other), true);

  await ben.join(g.room);
  await ben.joined();
  const first = await heard(ana, ben.id);
  await heard(ben, ana.id);
  const later = await until(async () => {
    const s = await ana.stats(ben.id);
    return s.bytes > first.bytes && s;
  }, { what: 'bytes growing' });
  assert.ok(later.packets > first.packets);
  // ana's first join played the join chime (C5 then G5), and ben's arrival
  // one more.
  assert.deepEqual((await ana.tones()).slice(0, 4), [523.25, 783.99, 523.25, 783.99]);

  const cem = await g.member('cem');
  await cem.join(g.room);
  await cem.joined();
  for (const [m, from] of [[cem, ana], [cem, ben], [ana, cem], [ben, cem]]) await heard(m, from.id);
  for (const m of [ana, ben, cem]) {
    await m.page.waitForFunction((n) => document.querySelectorAll('#voice-channels .voice-person').length === n, 3);
  }
  // The newcomer called both: the links are keyed by the others' ids.
  assert.deepEqual(await cem.v(() => [...window.__t.V.peers.keys()].sort()), [ana.id, ben.id].sort());

  // Leaving with the panel's button: leave chime, panel hidden, the others'
  // rosters drop cem and they close their link.
  await cem.page.click('#voice-leave');
  await cem.page.waitForFunction(() => document.getElementById('voice-panel').hidden && document.getElementById('voice-pill').hidden);
  assert.deepEqual((await cem.tones()).slice(-2), [783.99, 523.25]);
  await ana.page.waitForFunction((id) => !window.__t.V.peers.has(id) && !document.querySelector(`[data-voice-user="${id}"]`), cem.id);
  assert.deepEqual(await cem.v(() => document.getElementById('voice-audio').childElementCount), 0);
  for (const m of [ana, ben, cem]) assert.deepEqual(m.problems, []);
});

test('mute silences the other side while packets flow; deafen mutes every element; states reach the list', { timeout: 120000 }, async (t) => {
  const g = await setup();
  t.after(() => g.close());
  const [ana, ben] = await g.inRoom('ana', 'ben');
  await heard(ben, ana.id);

  await ana.page.click('#voice-mute');
  const toggles = await ana.v(() => ({
    pressed: document.getElementById('voice-mute').getAttribute('aria-pressed'),
    title: document.getElementById('voice-mute').title,
    pill: document.getElementById('voice-pill').classList.contains('muted'),
    track: window.__t.V.stream.getAudioTracks()[0].enabled,
  }));
  assert.deepEqual(toggles, { pressed: 'true', title: 'Réactiver mon micro', pill: true, track: false });
  // The roster reports it, in ben's list and in ana's own entry.
  for (const m of [ana, ben]) {
    await m.page.waitForFunction((id) => document.querySelector(`[data-voice-user="${id}"] .sr-only`)?.textContent === 'micro coupé', ana.id);
  }
  // Silence arrives: the level falls to nothing (at most the last bit of a
  // 16-bit sample) and stays there while packets keep coming.
  // The fake microphone beeps about once a second, so one quiet reading may
  // fall between two beeps: silence counts once it has lasted longer.
  const silent = (s) => s.level < 0.0001;
  let since = null;
  const quiet = await until(async () => {
    const s = await ben.stats(ana.id);
    if (!silent(s)) since = null;
    else if (!since) since = Date.now();
    return since && Date.now() - since > 1500 && s;
  }, { what: 'silence', timeout: 30000 });
  const samples = [];
  for (let i = 0; i < 8; i += 1) {
    await new Promise((r) => setTimeout(r, 250));
    samples.push(await ben.stats(ana.id));
  }
  assert.ok(samples.every(silent), JSON.stringify(samples.map((s) => s.level)));
  assert.ok(samples.at(-1).packets > quiet.packets + 20);
  // ana's own entry is never marked speaking while muted.
  assert.equal(await ana.v((id) => window.__t.V.meters.get(id).speaking, ana.id), false);

  // Unmute: the sound is back.
  await ana.page.click('#voice-mute');
  await heard(ben, ana.id);

  // Deafen: every audio element muted, the microphone off too, the sound
  // button pressed; the microphone button brings both back.
  await ben.page.click('#voice-deafen');
  const deaf = await ben.v(() => ({
    els: [...document.querySelectorAll('#voice-audio audio')].map((a) => a.muted),
    mic: window.__t.V.stream.getAudioTracks()[0].enabled,
    sound: document.getElementById('voice-deafen').getAttribute('aria-pressed'),
    mute: document.getElementById('voice-mute').getAttribute('aria-pressed'),
  }));
  assert.deepEqual(deaf, { els: [true], mic: false, sound: 'true', mute: 'true' });
  await ana.page.waitForFunction((id) => document.querySelector(`[data-voice-user="${id}"] .sr-only`)?.textContent === 'son coupé', ben.id);
  const states = g.control.framesIn('voice:state', ben.id);
  assert.deepEqual(states.at(-1), { t: 'voice:state', muted: true, deafened: true });
  await ben.page.click('#voice-mute');
  assert.deepEqual(await ben.v(() => [
    [...document.querySelectorAll('#voice-audio audio')].map((a) => a.muted),
    window.__t.V.muted, window.__t.V.deafened,
  ]), [[false], false, false]);
  // Chimes of ben's toggles: off (A4) when deafening, on (E5) after.
  assert.deepEqual((await ben.tones()).slice(-2), [440, 659.25]);
  for (const m of [ana, ben]) assert.deepEqual(m.problems, []);
});

test('offers that cross settle into one working connection', { timeout: 120000 }, async (t) => {
  const g = await setup();
  t.after(() => g.close());
  const [ana, ben] = await g.inRoom('ana', 'ben');
  await heard(ben, ana.id);
  const offers = (who) => g.control.framesIn('voice:signal', who).filter((f) => f.data.description?.type === 'offer').length;
  const before = [offers('ana'), offers('ben')];
  // Both sides make a new link to the other at once: each sends an offer.
  const gens = { [ana.id]: await ana.v(() => window.__t.V.gen), [ben.id]: await ben.v(() => window.__t.V.gen) };
  await Promise.all([
    ana.v(([id, gen]) => { window.__t.vc.createPeer(id, gen); }, [ben.id, gens[ben.id]]),
    ben.v(([id, gen]) => { window.__t.vc.createPeer(id, gen); }, [ana.id, gens[ana.id]]),
  ]);
  await heard(ana, ben.id);
  await heard(ben, ana.id);
  assert.ok(offers('ana') > before[0] && offers('ben') > before[1], JSON.stringify([before, offers('ana'), offers('ben')]));
  for (const m of [ana, ben]) assert.deepEqual(m.problems, []);
});

test('blocked playback: one toast for every blocked participant, the next press anywhere plays them all', { timeout: 120000 }, async (t) => {
  const g = await setup();
  t.after(() => g.close());
  const ana = await g.member('ana');
  const ben = await g.member('ben');
  const cem = await g.member('cem');
  await ana.join(g.room);
  await ana.joined();
  await ben.join(g.room);
  await ben.joined();
  await cem.v(() => { window.__blockPlay = true; });
  await cem.join(g.room);
  await cem.joined();
  await cem.page.waitForFunction(() => document.querySelectorAll('#voice-audio audio').length === 2 && window.__plays >= 2);
  assert.deepEqual(await cem.toasts(), ['Touche l’écran pour entendre le vocal.']);
  assert.equal(await cem.v(() => window.__t.V.unlockArmed), true);
  await cem.v(() => { window.__blockPlay = false; window.__plays = 0; });
  await cem.page.mouse.click(600, 400);
  assert.deepEqual(await cem.v(() => [window.__plays, window.__t.V.unlockArmed]), [2, false]);
  await heard(cem, ana.id);
  await cem.page.waitForFunction(() => [...document.querySelectorAll('#voice-audio audio')].every((a) => !a.paused));
});
