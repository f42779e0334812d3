// A private PulseAudio sound server for voice tests: a null sink as the
// speakers and a sine source as the microphone, in a runtime folder of its
// own, reached through PULSE_SERVER.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function startPulse({ microphone = true } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'ostrel-pulse-'));
  const socket = join(dir, 'native');
  const modules = ['module-null-sink sink_name=speakers'];
  // The microphone is the monitor of a sink of its own that plays a sine:
  // a monitor follows the latency a capture client asks for, where the
  // sine source module delivers a low-latency capture in rare bursts.
  if (microphone) {
    modules.push('module-null-sink sink_name=microphone_feed',
      'module-sine sink=microphone_feed frequency=440');
  }
  modules.push(`module-native-protocol-unix socket=${socket} auth-anonymous=1`);
  const args = ['--daemonize=no', '--exit-idle-time=-1', '-n', '--use-pid-file=no', '--log-target=stderr'];
  for (const m of modules) args.push('-L', m);
  const daemon = spawn('pulseaudio', args, {
    env: { ...process.env, HOME: dir, XDG_RUNTIME_DIR: dir, XDG_CONFIG_HOME: dir },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let log = '';
  daemon.stderr.on('data', (d) => { log += d; });
  const env = { PULSE_SERVER: `unix:${socket}`, PULSE_COOKIE: join(dir, 'cookie') };
  const pactl = (...a) => execFileSync('pactl', a, { env: { ...process.env, ...env }, encoding: 'utf8' });
  for (let i = 0; !existsSync(socket); i += 1) {
    if (i > 100 || daemon.exitCode !== null) throw new Error(`pulseaudio did not start: ${log}`);
    await sleep(50);
  }
  // The program plays to the speakers, never into the microphone's feed.
  pactl('set-default-sink', 'speakers');
  if (microphone) pactl('set-default-source', 'microphone_feed.monitor');
  return {
    env,
    pactl,
    // Records what leaves the speakers (their monitor) until stopped.
    recordSpeakers: () => record(env),
    // The capture streams open on the server, one line each.
    sourceOutputs: () => pactl('list', 'short', 'source-outputs').trim(),
    // How much sound each playback stream of the application `name` has
    // queued ahead of the speakers, in milliseconds.
    queuedMs: (name) => pactl('list', 'sink-inputs').split('Sink Input #')
      .filter((block) => block.includes(`application.name = "${name}"`))
      .map((block) => Math.round(Number(/Buffer Latency: (\d+) usec/.exec(block)?.[1]) / 1000)),
    async close() {
      if (daemon.exitCode === null) {
        daemon.kill('SIGTERM');
        await new Promise((r) => { daemon.once('exit', r); setTimeout(r, 2000); });
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

export const RECORD_RATE = 48000;

// A recording of the speakers' monitor: mono 16-bit samples at RECORD_RATE
// as they arrive. `since()` marks a point; `samples(mark)` are those after it.
function record(env) {
  const child = spawn('parec', ['-d', 'speakers.monitor', '--raw', '--format=s16le', `--rate=${RECORD_RATE}`, '--channels=1',
    '--latency-msec=20'], { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  const chunks = [];
  let length = 0;
  let errors = '';
  child.stdout.on('data', (d) => { chunks.push(d); length += d.length; });
  child.stderr.on('data', (d) => { errors += d; });
  return {
    since: () => length,
    samples(mark = 0) {
      const all = Buffer.concat(chunks);
      const from = mark - (mark % 2);
      const out = new Float32Array(Math.floor((all.length - from) / 2));
      for (let i = 0; i < out.length; i += 1) out[i] = all.readInt16LE(from + 2 * i) / 32768;
      return out;
    },
    errors: () => `${errors} (parec ${child.pid}: ${child.exitCode ?? child.signalCode ?? 'running'})`,
    stop() {
      if (child.exitCode === null) child.kill('SIGTERM');
    },
  };
}

// The amplitude (0 to 1) of the component at `frequency` in `samples`
// (Goertzel), and the RMS of the whole.
export function toneLevel(samples, frequency, rate = RECORD_RATE) {
  const n = samples.length;
  if (!n) return { tone: 0, rms: 0 };
  const k = 2 * Math.cos((2 * Math.PI * frequency) / rate);
  let s1 = 0;
  let s2 = 0;
  let sum = 0;
  for (let i = 0; i < n; i += 1) {
    const s0 = samples[i] + k * s1 - s2;
    s2 = s1;
    s1 = s0;
    sum += samples[i] * samples[i];
  }
  const power = s1 * s1 + s2 * s2 - k * s1 * s2;
  return { tone: (2 * Math.sqrt(Math.max(0, power))) / n, rms: Math.sqrt(sum / n) };
}
