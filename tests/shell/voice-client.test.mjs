// The real client page inside the program in a voice room, through the
// test chat server, with a member in Chromium and then with a second
// program. The program's microphone is the sine of a private PulseAudio
// server, Chromium's a fake beeping device.
// Audio goes both ways, mute on the program silences what the other member
// receives while the link stays up, and leaving frees the program's
// capture on the sound server.
//
// The program's page script signs member A in, presses the room and then
// follows what it sees in the page; the test moves it on by muting member
// B (A sees "micro coupé" on B's entry), which no longer needs to send.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  startTestDesktop, makeHome, launch, waitFor, lasting, shellPath, buildDir, runCleanups, sleep, clientPageScript,
} from '../support/shell.mjs';
import { startPulse } from '../support/pulse.mjs';
import { setup as chromiumMembers, until } from '../e2e/voice-harness.mjs';

const EXE = shellPath('ostrel-client-testhooks');
const skip = existsSync(join(buildDir(), 'tests', 'ostrel-voice-loop')) ? false : 'built without the voice transport';
let desktop;
let server;
let pulse;
let web;
const cleanups = [];
before(async () => {
  if (skip) return;
  ({ desktop, server } = await startTestDesktop(cleanups, { server: true }));
  pulse = await startPulse();
  cleanups.push(() => pulse.close());
  web = await chromiumMembers({ server });
  cleanups.push(() => web.close());
});
after(() => runCleanups(cleanups));

// Member A's page script in the program. Reports go to the chat server's
// request log as /t/report queries.
const scenario = ({ url, password, room, other }) => clientPageScript(url, `
    const entry = () => document.querySelector('#voice-channels [data-voice-user="${other}"]');
    report({ step: 'started', native: String(!!(window.ostrelNative && window.ostrelNative.voice)), rtc: String(typeof RTCPeerConnection) });
    await signIn('alice', ${JSON.stringify(password)});
    const join = await until(() => document.querySelector('#voice-channels [data-voice="${room}"]'));
    join.click();
    report({ step: 'pressed' });
    // B's entry lights up when the native side hears B above the threshold.
    await until(() => entry() && entry().classList.contains('speaking'));
    const levels = await window.ostrelNative.voice.levels();
    report({ step: 'heard', levels: JSON.stringify(levels) });
    // The test mutes B once it has checked what B receives.
    await until(() => entry() && /micro coupé/.test(entry().textContent));
    document.getElementById('voice-mute').click();
    await until(() => document.getElementById('voice-mute').getAttribute('aria-pressed') === 'true');
    report({ step: 'muted' });
    // ... and turns B's microphone back on once it has checked the silence.
    await until(() => entry() && !/micro coupé/.test(entry().textContent));
    document.getElementById('voice-leave').click();
    await until(() => document.getElementById('voice-panel').hidden);
    report({ step: 'left' });`);

test('the client page in the program talks with a Chromium member: both hear, mute silences, leaving frees the microphone', { skip, timeout: 180_000 }, async () => {
  const { srv, control } = server;
  const room = srv.addChannel({ kind: 'voice', name: 'Salon du programme' });
  const password = 'mot de passe de test';
  const alice = await control.addUser({ username: 'alice', password });
  const bob = await web.member('bob');

  const home = makeHome();
  cleanups.push(() => home.remove());
  const script = join(home.dir, 'scenario.js');
  writeFileSync(script, scenario({ url: server.url, password, room: room.id, other: bob.id }));
  const app = launch(desktop, { exe: EXE, home, env: { ...pulse.env, OSTREL_TEST_PAGE_SCRIPT: script } });
  cleanups.push(() => app.kill('SIGKILL'));
  const reports = () => control.requests('/t/report').map((r) => r.query);
  const step = (name, timeout = 60_000) => waitFor(() => reports().find((q) => q.step === name || q.error), {
    timeout, what: () => `step ${name}; reports: ${JSON.stringify(reports())}; output: ${app.output()}`,
  }).then((q) => {
    assert.equal(q.error, undefined, JSON.stringify(reports()));
    return q;
  });

  const started = await step('started');
  assert.deepEqual([started.native, started.rtc], ['true', 'undefined'], 'the page runs on the native transport');
  await step('pressed');
  await bob.join(room.id);
  await bob.joined();

  // A hears B: the speaking mark on B's entry, from the native levels.
  const heard = await step('heard');
  const levels = Object.values(JSON.parse(heard.levels).links);
  assert.ok(levels.length === 1, heard.levels);

  // B hears A: bytes keep coming and the sine is loud, look after look for
  // a second (a single look may fall in a short stall of the machine).
  let last;
  const look = async () => { last = await bob.stats(alice.id); return last; };
  const first = await until(async () => {
    const s = await look();
    return s && s.state === 'connected' && s.bytes > 0 && s.level > 0.01 && s;
  }, { timeout: 20_000, what: 'audio from the program on B' });
  const later = await lasting(async () => {
    const s = await look();
    return s && s.state === 'connected' && s.level > 0.01 && s;
  }, { what: () => `audio from the program on B for a second; last: ${JSON.stringify(last)}` });
  assert.ok(later.bytes > first.bytes, JSON.stringify({ first, later }));
  assert.equal(pulse.sourceOutputs().split('\n').filter(Boolean).length, 1, 'one capture on the sound server');

  // A mutes (told by B's mute): B receives a silence that lasts (a short
  // stall of the machine is quiet too, for a look or two), the link stays
  // up.
  await bob.page.click('#voice-mute');
  await step('muted');
  const quiet = await lasting(async () => {
    const s = await look();
    return s && s.level < 0.001 && s;
  }, { what: () => `a lasting silence on B; last: ${JSON.stringify(last)}` });
  assert.equal(quiet.state, 'connected');
  await sleep(1000);
  const still = await bob.stats(alice.id);
  assert.equal(still.state, 'connected');
  assert.ok(still.level < 0.001, JSON.stringify(still));

  // A leaves (told by B's unmute): the capture closes on the sound server.
  await bob.page.click('#voice-mute');
  await step('left');
  await waitFor(() => pulse.sourceOutputs() === '', { timeout: 15_000, what: `the capture closed: ${pulse.sourceOutputs()}` });
  assert.ok(app.alive(), app.output());
  assert.deepEqual(bob.problems, []);
});

// A page script for either of two programs in the room. Both wait to hear
// the other; then the first mutes, the second waits for a silence from it
// that lasts (a short stall gives a quiet look or two while the sound still
// comes) and mutes in turn, which tells the first to leave.
const pairScenario = ({ url, username, password, room, other, first }) => clientPageScript(url, `
    const entry = () => document.querySelector('#voice-channels [data-voice-user="${other}"]');
    const links = async () => Object.values((await window.ostrelNative.voice.levels()).links);
    const lasting = ${lasting};
    await signIn(${JSON.stringify(username)}, ${JSON.stringify(password)});
    (await until(() => document.querySelector('#voice-channels [data-voice="${room}"]'))).click();
    await until(() => entry() && entry().classList.contains('speaking'));
    report({ step: 'heard', levels: JSON.stringify(await links()) });
    const mute = () => document.getElementById('voice-mute').click();
    const otherMuted = () => until(() => entry() && /micro coupé/.test(entry().textContent));
    if (${first}) {
      mute();
      report({ step: 'muted' });
      await otherMuted();
      document.getElementById('voice-leave').click();
      await until(() => document.getElementById('voice-panel').hidden);
      report({ step: 'left' });
    } else {
      await otherMuted();
      let last;
      const silent = await lasting(async () => { last = await links(); return last.length === 1 && last[0] < 0.005 && last; },
        { what: () => 'a lasting silence from the other program; last: ' + JSON.stringify(last) });
      await sleep(1000);
      report({ step: 'silent', levels: JSON.stringify(silent), after: JSON.stringify(await links()), lost: String(entry().classList.contains('lost')) });
      mute();
    }`, { tag: { who: username } });

test('two programs with the client page hear each other; mute silences; leaving frees one capture', { skip, timeout: 180_000 }, async () => {
  const { srv, control } = server;
  const room = srv.addChannel({ kind: 'voice', name: 'Salon des programmes' });
  const password = 'mot de passe de test';
  const ana = await control.addUser({ username: 'ana', password });
  const carl = await control.addUser({ username: 'carl', password });
  const start = (username, other, first) => {
    const home = makeHome();
    cleanups.push(() => home.remove());
    const script = join(home.dir, 'scenario.js');
    writeFileSync(script, pairScenario({ url: server.url, username, password, room: room.id, other, first }));
    const app = launch(desktop, { exe: EXE, home, env: { ...pulse.env, OSTREL_TEST_PAGE_SCRIPT: script } });
    cleanups.push(() => app.kill('SIGKILL'));
    return app;
  };
  const apps = [start('ana', carl.id, true), start('carl', ana.id, false)];
  const reports = () => control.requests('/t/report').map((r) => r.query).filter((q) => q.who === 'ana' || q.who === 'carl');
  const step = (who, name) => waitFor(() => reports().find((q) => (q.who === who && q.step === name) || q.error), {
    timeout: 60_000, what: () => `${who} ${name}; reports: ${JSON.stringify(reports())}; output: ${apps.map((a) => a.output()).join('\n')}`,
  }).then((q) => {
    assert.equal(q.error, undefined, JSON.stringify(reports()));
    return q;
  });

  // Each hears the other (the speaking mark comes from the native levels).
  for (const who of ['ana', 'carl']) {
    const { levels } = await step(who, 'heard');
    assert.equal(JSON.parse(levels).length, 1, levels);
  }
  await step('ana', 'muted');
  const silent = await step('carl', 'silent');
  assert.ok(JSON.parse(silent.after).every((v) => v < 0.005), JSON.stringify(silent));
  assert.equal(silent.lost, 'false', 'the link stays up');
  await step('ana', 'left');
  // Carl's capture stays; Ana's is gone.
  await waitFor(() => pulse.sourceOutputs().split('\n').filter(Boolean).length === 1, {
    timeout: 15_000, what: `one capture left: ${pulse.sourceOutputs()}`,
  });
  assert.ok(apps.every((a) => a.alive()));
});
