// The program's voice transport through its real bridge and injected
// script (`ostrelNative.voice`), under a private PulseAudio server whose
// microphone is a sine source: two links made by the page carry audio
// both ways, mute silences the other side while the links stay up, and
// closing frees the microphone on the sound server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startDesktop, makeHome, launch, waitFor, lasting, shellPath, buildDir, runCleanups } from '../support/shell.mjs';
import { startPulse } from '../support/pulse.mjs';

const EXE = shellPath('ostrel-testhooks');
const skip = existsSync(join(buildDir(), 'tests', 'ostrel-voice-loop')) ? false : 'built without the voice transport';
let desktop;
let pulse;
const cleanups = [];
before(async () => {
  if (skip) return;
  desktop = await startDesktop();
  pulse = await startPulse();
});
after(async () => {
  cleanups.unshift(() => desktop?.close(), () => pulse?.close());
  await runCleanups(cleanups);
});

// Runs in the program's own test page: two links that call each other.
const SCENARIO = `(async () => {
  const T = window.ostrelNative;
  const report = (name, value) => T.invoke('test.report', { name, value }).catch(() => {});
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const lasting = ${lasting};
  try {
    const V = T.voice;
    if (!V) return report('error', 'no voice transport in the page');
    await V.openMicrophone(() => {});
    const links = {};
    const states = { a: 'new', b: 'new' };
    const queues = { a: Promise.resolve(), b: Promise.resolve() };
    const other = (s) => (s === 'a' ? 'b' : 'a');
    // A side's candidates follow its description, as on the web platform.
    const held = { a: [], b: [] };
    const described = (side, d) => {
      send(other(side), { description: d });
      for (const c of held[side].splice(0)) send(other(side), { candidate: c });
      held[side] = null;
    };
    const send = (to, data) => {
      queues[to] = queues[to].then(async () => {
        const id = links[to].id;
        if (data.description) {
          await V.setRemoteDescription(id, data.description);
          if (data.description.type === 'offer') described(to, await V.setLocalDescription(id));
        } else {
          await V.addIceCandidate(id, data.candidate);
        }
      }).catch((e) => report('error-' + to, String(e && e.message || e)));
    };
    const seen = [];
    const events = (side) => (e) => {
      if (e.event !== 'level') seen.push(side + ':' + e.event);
      // Only "a" offers: "b" answers with its microphone in the answer.
      if (e.event === 'negotiationneeded' && side === 'a') {
        V.setLocalDescription(links.a.id).then((d) => described('a', d), (err) => report('error-offer', String(err)));
      }
      if (e.event === 'icecandidate') {
        if (held[side]) held[side].push(e.data);
        else send(other(side), { candidate: e.data });
      }
      if (e.event === 'connectionstatechange') states[side] = e.data.state;
    };
    links.a = await V.createLink([], events('a'));
    links.b = await V.createLink([], events('b'));
    await V.addMicrophone(links.a.id);
    await V.addMicrophone(links.b.id);
    const levels = async () => Object.values((await V.levels()).links);
    // Both waits are for a state that lasts: a short stall of the machine
    // gives a look or two of quiet levels while the sound still comes.
    let last;
    const heard = await lasting(async () => {
      last = await levels();
      return states.a === 'connected' && states.b === 'connected' && last.length === 2 && last.every((v) => v > 0.015) && last;
    }, { timeout: 20000, what: () => 'audio both ways: ' + JSON.stringify({ last, states }) });
    report('heard', { levels: heard, states, seen });
    await sleep(2000);  // the test looks at the sound server meanwhile
    await V.mute(true);
    // Silence once the jitter buffers have drained.
    const muted = await lasting(async () => { last = await levels(); return last.every((v) => v < 0.005) && last; },
      { timeout: 10000, what: () => 'silence: ' + JSON.stringify(last) });
    report('muted', { levels: muted, states });
    await links.a.close();
    await links.b.close();
    await V.closeMicrophone();
    report('released', true);
  } catch (e) {
    report('error', String(e && e.message) + ' ' + String(e && e.stack));
  }
})();`;

test('the page makes two native links: audio both ways, mute silences, closing frees the microphone', { skip, timeout: 120_000 }, async () => {
  const home = makeHome();
  cleanups.push(() => home.remove());
  const script = join(home.dir, 'scenario.js');
  const log = join(home.dir, 'calls.log');
  writeFileSync(script, SCENARIO);
  const app = launch(desktop, {
    exe: EXE, home, env: { ...pulse.env, OSTREL_TEST_PAGE_SCRIPT: script, OSTREL_TEST_CALL_LOG: log },
  });
  cleanups.push(() => app.kill('SIGKILL'));
  const entries = () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []);
  const reports = () => Object.fromEntries(entries().filter((e) => e.cmd === 'test.report').map((e) => [e.args.name, e.args.value]));
  const report = (name) => waitFor(() => (name in reports() || 'error' in reports()) && { v: reports()[name] }, {
    what: () => `report ${name}; output: ${app.output()}`, timeout: 60_000,
  }).then((r) => {
    assert.equal(reports().error, undefined);
    return r.v;
  });

  const heard = await report('heard');
  assert.deepEqual(heard.states, { a: 'connected', b: 'connected' }, JSON.stringify(heard));
  assert.ok(heard.levels.length === 2 && heard.levels.every((v) => v > 0.015), JSON.stringify(heard));
  // One capture for both links.
  assert.equal(pulse.sourceOutputs().split('\n').filter(Boolean).length, 1);
  const muted = await report('muted');
  assert.deepEqual(muted.states, { a: 'connected', b: 'connected' });
  assert.ok(muted.levels.every((v) => v < 0.005), JSON.stringify(muted));
  await report('released');
  await waitFor(() => pulse.sourceOutputs() === '', { what: 'the capture closed on the sound server' });
  assert.deepEqual(Object.keys(reports()).filter((k) => k.startsWith('error')), [], JSON.stringify(reports()));
});
