// What the program plays: the client page in the program and a member in
// Chromium whose microphone plays a steady tone, under a private PulseAudio
// server. The program's speakers are a null sink whose monitor is
// recorded; the other member's tone must come out of it after every join,
// whichever side joins last, through several joins and leaves, and go on
// through short stalls of the program.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  startTestDesktop, makeHome, launch, waitFor, shellPath, buildDir, runCleanups, clientPageScript,
} from '../support/shell.mjs';
import { startPulse, toneLevel, RECORD_RATE } from '../support/pulse.mjs';
import { setup as chromiumMembers, until } from '../e2e/voice-harness.mjs';

const EXE = shellPath('ostrel-client-testhooks');
const skip = existsSync(join(buildDir(), 'tests', 'ostrel-voice-loop')) ? false : 'built without the voice transport';
const TONE = 1000; // Hz; the program's own microphone is a 440 Hz sine
const CYCLES = 5;

// One second of the tone (a whole number of periods, so it loops cleanly),
// 16-bit mono at 48 kHz.
function toneWav(path) {
  const rate = 48000;
  const data = Buffer.alloc(rate * 2);
  for (let i = 0; i < rate; i += 1) data.writeInt16LE(Math.round(0.5 * 32767 * Math.sin((2 * Math.PI * TONE * i) / rate)), 2 * i);
  const head = Buffer.alloc(44);
  head.write('RIFF', 0);
  head.writeUInt32LE(36 + data.length, 4);
  head.write('WAVEfmt ', 8);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20); // PCM
  head.writeUInt16LE(1, 22); // mono
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * 2, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write('data', 36);
  head.writeUInt32LE(data.length, 40);
  writeFileSync(path, Buffer.concat([head, data]));
}

let desktop;
let server;
let pulse;
let web;
let home;
const cleanups = [];
before(async () => {
  if (skip) return;
  ({ desktop, server } = await startTestDesktop(cleanups, { server: true }));
  pulse = await startPulse();
  cleanups.push(() => pulse.close());
  home = makeHome();
  cleanups.push(() => home.remove());
  const wav = join(home.dir, 'tone.wav');
  toneWav(wav);
  web = await chromiumMembers({ server, microphone: wav });
  cleanups.push(() => web.close());
});
after(() => runCleanups(cleanups));

// The program's page script: signs in, then joins and leaves the voice room
// as the test says (GET /t/voice-command), reporting each step done.
const scenario = ({ url, password, room }) => clientPageScript(url, `
    await signIn('alice', ${JSON.stringify(password)});
    await until(() => document.querySelector('#voice-channels [data-voice="${room}"]'));
    report({ step: 'ready' });
    for (let done = 0; ; ) {
      const r = await fetch(SERVER + '/t/voice-command?after=' + done, { credentials: 'omit' }).then((x) => x.json()).catch(() => ({}));
      if (!r.command) { await sleep(100); continue; }
      if (r.command === 'join') {
        document.querySelector('#voice-channels [data-voice="${room}"]').click();
        await until(() => document.getElementById('voice-label').textContent === 'Vocal connecté');
      } else {
        document.getElementById('voice-leave').click();
        await until(() => document.getElementById('voice-panel').hidden);
      }
      done += 1;
      report({ step: r.command, n: String(done) });
    }`);

// The program, signed in as Alice, and Bob in Chromium, shared by the
// tests: started once, by the first test that needs them.
let session = null;
const program = () => (session ||= startProgram());

async function startProgram() {
  const { srv, control } = server;
  const room = srv.addChannel({ kind: 'voice', name: 'Salon d’écoute' });
  const password = 'mot de passe de test';
  const alice = await control.addUser({ username: 'alice', password });
  const bob = await web.member('bob');

  const commands = [];
  srv.route('GET', '/t/voice-command', ({ query }) => ({ command: commands[Number(query.get('after'))] ?? null }), { auth: false });
  const script = join(home.dir, 'scenario.js');
  writeFileSync(script, scenario({ url: server.url, password, room: room.id }));
  const app = launch(desktop, { exe: EXE, home, env: { ...pulse.env, OSTREL_TEST_PAGE_SCRIPT: script } });
  cleanups.push(() => app.kill('SIGKILL'));
  const reports = () => control.requests('/t/report').map((r) => r.query);
  const step = (name, n) => waitFor(() => reports().find((q) => (q.step === name && q.n === n) || q.error), {
    timeout: 60_000, what: () => `step ${name} ${n}; reports: ${JSON.stringify(reports())}; output: ${app.output()}`,
  }).then((q) => assert.equal(q.error, undefined, JSON.stringify(reports())));
  const command = async (name) => {
    commands.push(name);
    await step(name, String(commands.length));
  };
  await step('ready');

  // From a link that carries Bob's sound to the program, the tone must
  // come out of the speakers and keep coming: from its first tenth of a
  // second on, it is loud and most of the sound in nearly every tenth of
  // the next seconds (a sink that drops what comes late plays it in bits).
  const TENTH = RECORD_RATE / 10;
  const SPAN = 40; // tenths of a second
  const toneIn = (samples, i) => {
    const level = toneLevel(samples.subarray(i * TENTH, (i + 1) * TENTH), TONE);
    return level.tone > 0.02 && level.tone > level.rms;
  };
  // With `check` false, it only waits for the tone and those seconds.
  const hears = async (what, { check = true } = {}) => {
    await until(async () => {
      const s = await bob.stats(alice.id);
      return s && s.state === 'connected' && s;
    }, { timeout: 30_000, what: `Bob's link to the program (${what})` });
    const recording = pulse.recordSpeakers();
    cleanups.push(() => recording.stop());
    const tenths = (samples) => Math.floor(samples.length / TENTH);
    let first = -1;
    let looked = 0;
    await until(() => {
      const samples = recording.samples();
      for (const n = tenths(samples); looked < n; looked += 1) if (toneIn(samples, looked)) return (first = looked) + 1;
      return false;
    }, { timeout: 15_000, every: 250, what: `Bob's tone on the program's speakers (${what}); recorded ${recording.since() / 2} samples ${recording.errors()}` });
    await until(() => tenths(recording.samples()) >= first + SPAN, { timeout: 15_000, every: 250, what: `${SPAN / 10} s recorded (${what})` });
    recording.stop();
    const samples = recording.samples();
    const marks = Array.from({ length: SPAN }, (_, k) => (toneIn(samples, first + k) ? '+' : '-')).join('');
    const count = marks.split('+').length - 1;
    if (check) assert.ok(count >= SPAN * 0.9, `Bob's tone in ${count} of ${SPAN} tenths of a second after it started (${what}): ${marks}`);
    return marks;
  };
  const bobLeaves = async () => {
    await bob.page.click('#voice-leave');
    await bob.page.waitForFunction(() => document.getElementById('voice-panel').hidden);
  };
  const bobJoins = async () => {
    await bob.join(room.id);
    await bob.joined();
  };
  return { app, bob, command, hears, bobJoins, bobLeaves };
}

test(`the other member's tone leaves the program's speakers after each of ${CYCLES} rounds of joins and leaves`, { skip, timeout: 600_000 }, async (t) => {
  const { app, bob, command, hears, bobJoins, bobLeaves } = await program();
  const heard = [];
  for (let round = 1; round <= CYCLES; round += 1) {
    // Bob is in the room; the program joins him there...
    await bobJoins();
    await command('join');
    heard.push(await hears(`round ${round}, the program joined`));
    // ... then Bob leaves and comes back to the program's running capture.
    await bobLeaves();
    await bobJoins();
    heard.push(await hears(`round ${round}, Bob joined the program`));
    await command('leave');
    await bobLeaves();
  }
  assert.equal(heard.length, 2 * CYCLES);
  t.diagnostic(`the tone, tenth by tenth: ${heard.join(' ')}`);
  assert.ok(app.alive(), app.output());
  assert.deepEqual(bob.problems, []);
});

// The silences in a recording of a steady tone: runs of 5 ms windows
// quieter than a quarter of the median window, 10 ms or longer, each with
// its start and length in milliseconds.
function silences(samples) {
  const W = RECORD_RATE / 200;
  const levels = [];
  for (let i = 0; i + W <= samples.length; i += W) {
    let sum = 0;
    for (let j = i; j < i + W; j += 1) sum += samples[j] * samples[j];
    levels.push(Math.sqrt(sum / W));
  }
  const quiet = 0.25 * [...levels].sort((a, b) => a - b)[Math.floor(levels.length / 2)];
  const found = [];
  let run = 0;
  levels.push(Infinity);
  levels.forEach((level, i) => {
    if (level < quiet) run += 1;
    else {
      if (run >= 2) found.push({ at: (i - run) * 5, ms: run * 5 });
      run = 0;
    }
  });
  return found;
}

// Stops the program's process for `ms` milliseconds, as a busy machine
// may; returns how long it was stopped.
async function stall(pid, ms) {
  const from = process.hrtime.bigint();
  process.kill(pid, 'SIGSTOP');
  try {
    await new Promise((r) => setTimeout(r, ms));
  } finally {
    process.kill(pid, 'SIGCONT');
  }
  return Math.round(Number(process.hrtime.bigint() - from) / 1e6);
}

// Each player keeps the other member's sound queued in the sound server
// ahead of the speakers, as far as the pipeline's latency (which covers
// the jitter buffer's) allows: a stall of the program shorter than that
// is not heard.
test('short stalls of the program leave no silence in the other member\'s tone', { skip, timeout: 300_000 }, async () => {
  const STALL = 50; // ms
  const { app, bob, command, hears, bobJoins, bobLeaves } = await program();
  await bobJoins();
  await command('join');
  // Past the first seconds of the tone, which a busy machine may cut.
  await hears('before the stalls', { check: false });
  const recording = pulse.recordSpeakers();
  cleanups.push(() => recording.stop());
  const recordedMs = () => Math.floor(recording.since() / 2 / (RECORD_RATE / 1000));
  const recorded = (ms) => until(() => recordedMs() >= ms, { timeout: 15_000, every: 50, what: `${ms} ms recorded ${recording.errors()}` });
  const stalls = [];
  for (let i = 0; i < 4; i += 1) {
    await recorded(500 + 600 * i);
    const at = recordedMs();
    stalls.push({ at, ms: await stall(app.pid, STALL) });
  }
  await recorded(500 + 600 * 4);
  recording.stop();
  // The speakers ran dry during a stall when a silence starts before the
  // program went on again (the recording lags the speakers by a few tens
  // of milliseconds); a silence elsewhere (a busy machine's) is not this
  // test's concern.
  const found = silences(recording.samples());
  const near = found.filter((s) => stalls.some((t) => s.at >= t.at && s.at <= t.at + t.ms + 40));
  assert.deepEqual(near, [], `silences in Bob's tone ${JSON.stringify(found)} around stalls of the program ${JSON.stringify(stalls)} `
    + `(start and length in ms); sound queued for the speakers: ${pulse.queuedMs('Ostrel').join(', ')} ms`);
  await command('leave');
  await bobLeaves();
  assert.ok(app.alive(), app.output());
});
