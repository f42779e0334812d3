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
  if (microphone) pactl('set-default-source', 'microphone_feed.monitor');
  return {
    env,
    pactl,
    // The capture streams open on the server, one line each.
    sourceOutputs: () => pactl('list', 'short', 'source-outputs').trim(),
    async close() {
      if (daemon.exitCode === null) {
        daemon.kill('SIGTERM');
        await new Promise((r) => { daemon.once('exit', r); setTimeout(r, 2000); });
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
