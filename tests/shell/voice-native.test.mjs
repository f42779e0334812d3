// The program's native voice transport (GStreamer webrtcbin) under a
// private PulseAudio server whose microphone is a sine source: two native
// links carry audio both ways, mute silences the other side while the link
// stays up, closing frees the microphone; a missing sound server is a
// clear failure; and a native link talks with Chromium's WebRTC both ways.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { createInterface } from 'node:readline';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { startPulse } from '../support/pulse.mjs';
import { buildDir } from '../support/shell.mjs';
import { chromium } from 'playwright-core';
import { CHROMIUM_PATH, CHROMIUM_ARGS } from '../support/chromium.mjs';

const DRIVER = join(buildDir(), 'tests', 'ostrel-voice-loop');
const SPEAKING = 0.015;
const skip = existsSync(DRIVER) ? false : 'built without the voice transport';

let pulse;
before(async () => { if (!skip) pulse = await startPulse(); });
after(async () => { await pulse?.close(); });

// Runs the driver; `onLine` sees each JSON line (and may write to it).
function drive(args, env, onLine = () => {}) {
  const child = spawn(DRIVER, args, { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
  const lines = [];
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  createInterface({ input: child.stdout }).on('line', (l) => {
    const line = JSON.parse(l);
    lines.push(line);
    onLine(line, child);
  });
  const done = new Promise((resolve) => child.on('exit', (code) => resolve({ code, lines, stderr })));
  return { child, lines, done };
}

test('two native links carry the microphone both ways; mute silences; closing frees the microphone', { skip, timeout: 60_000 }, async () => {
  let outputsAtRelease = null;
  const run = drive([], pulse.env, (line) => {
    if (line.step === 'released') outputsAtRelease = pulse.sourceOutputs();
  });
  const { code, lines, stderr } = await run.done;
  const step = (name) => lines.find((l) => l.step === name);
  assert.equal(code, 0, `${JSON.stringify(lines)}\n${stderr}`);
  assert.ok(step('heard').a > SPEAKING && step('heard').b > SPEAKING, JSON.stringify(step('heard')));
  const muted = step('muted');
  assert.ok(muted.a < 0.005 && muted.b < 0.005, JSON.stringify(muted));
  assert.deepEqual(muted.states, ['connected', 'connected']);
  assert.equal(outputsAtRelease, '');
});

test('no sound server: opening the microphone fails with a reason, and nothing crashes', { skip, timeout: 30_000 }, async () => {
  const { code, lines } = await drive(['--no-microphone'], { PULSE_SERVER: 'unix:/nonexistent/socket' }).done;
  assert.equal(code, 0);
  assert.equal(lines[0].ok, false);
  assert.match(lines[0].error, /\S/);
});

// The Chromium member: a fake microphone (a periodic beep), perfect
// negotiation as the page does it (polite), and the level of what it hears.
const PEER = `
window.peer = (() => {
  const out = [];
  const pc = new RTCPeerConnection({ iceServers: [] });
  let makingOffer = false;
  let ignoreOffer = false;
  let heard = 0;
  let queue = Promise.resolve();
  pc.onnegotiationneeded = async () => {
    try { makingOffer = true; await pc.setLocalDescription(); out.push({ description: pc.localDescription.toJSON() }); }
    finally { makingOffer = false; }
  };
  pc.onicecandidate = (e) => { if (e.candidate) out.push({ candidate: e.candidate.toJSON() }); };
  pc.ontrack = (e) => {
    const stream = e.streams[0] || new MediaStream([e.track]);
    const el = new Audio(); el.srcObject = stream; el.muted = true; el.play().catch(() => {});
    const ctx = new AudioContext();
    const an = ctx.createAnalyser(); an.fftSize = 512;
    ctx.createMediaStreamSource(stream).connect(an);
    const buf = new Float32Array(512);
    setInterval(() => {
      an.getFloatTimeDomainData(buf);
      let s = 0; for (const v of buf) s += v * v;
      heard = Math.max(heard, Math.sqrt(s / buf.length));
    }, 20);
  };
  return {
    async start() {
      const mic = await navigator.mediaDevices.getUserMedia({ audio: true });
      for (const t of mic.getAudioTracks()) pc.addTrack(t, mic);
    },
    take: () => out.splice(0),
    state: () => pc.connectionState,
    heard: () => { const h = heard; heard = 0; return h; },
    receive(data) {
      queue = queue.then(async () => {
        if (data.description) {
          const offer = data.description.type === 'offer';
          const collision = offer && (makingOffer || pc.signalingState !== 'stable');
          ignoreOffer = collision && false;
          await pc.setRemoteDescription(data.description);
          if (offer) { await pc.setLocalDescription(); out.push({ description: pc.localDescription.toJSON() }); }
        } else if (data.candidate) {
          try { await pc.addIceCandidate(data.candidate); } catch (e) { if (!ignoreOffer) throw e; }
        }
      }).catch((e) => console.warn('peer', e));
    },
  };
})();`;

test('a native link and Chromium hear each other', { skip, timeout: 90_000 }, async () => {
  const browser = await chromium.launch({
    executablePath: CHROMIUM_PATH,
    headless: true,
    args: [...CHROMIUM_ARGS, '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
      '--allow-loopback-in-peer-connection', '--disable-features=WebRtcHideLocalIpsWithMdns',
      '--autoplay-policy=no-user-gesture-required'],
  });
  try {
    // A page on 127.0.0.1: a secure context, so the microphone is offered.
    const blank = createServer((req, res) => res.end('<!doctype html><title>peer</title>'));
    await new Promise((r) => blank.listen(0, '127.0.0.1', r));
    const page = await browser.newPage();
    await page.goto(`http://127.0.0.1:${blank.address().port}/`);
    blank.close();
    await page.evaluate(PEER);
    // As the page does, the microphone is on the connection before any
    // signal is handled: an offer that came first would otherwise be
    // answered receive-only, and the engine cannot turn that link into a
    // two-way one later.
    await page.evaluate(() => window.peer.start());
    let nativeHeard = 0;
    let nativeState = 'new';
    const run = drive(['--relay'], pulse.env, (line) => {
      if (line.step === 'signal') page.evaluate((d) => window.peer.receive(d), line.data).catch(() => {});
      if (line.step === 'level') {
        nativeHeard = Math.max(nativeHeard, line.remote);
        nativeState = line.state;
      }
    });
    const end = Date.now() + 30_000;
    let chromiumHeard = 0;
    while (Date.now() < end) {
      for (const d of await page.evaluate(() => window.peer.take())) {
        run.child.stdin.write(`${JSON.stringify(d)}\n`);
      }
      chromiumHeard = Math.max(chromiumHeard, await page.evaluate(() => window.peer.heard()));
      if (nativeHeard > SPEAKING && chromiumHeard > SPEAKING) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    const chromiumState = await page.evaluate(() => window.peer.state());
    run.child.stdin.write('close\n');
    await new Promise((r) => setTimeout(r, 500));
    const outputs = pulse.sourceOutputs();
    run.child.stdin.write('quit\n');
    const { lines, stderr } = await run.done;
    assert.equal(nativeState, 'connected', stderr);
    assert.equal(chromiumState, 'connected');
    assert.ok(nativeHeard > SPEAKING, `the program heard Chromium: ${nativeHeard}\n${stderr}\n${JSON.stringify(lines.filter((l) => l.step === "signal" && l.data.description))}`);
    assert.ok(chromiumHeard > SPEAKING, `Chromium heard the program: ${chromiumHeard}`);
    assert.ok(lines.some((l) => l.step === 'released'));
    assert.equal(outputs, '');
  } finally {
    await browser.close();
  }
});
