// The native voice transport's cost: CPU and memory of one process holding
// the links of a voice room, under a private PulseAudio server whose
// microphone is a sine source. Prints figures; asserts nothing.
//
// The driver connects pairs of links inside one process, so each pair is
// both ends of one call: a room of P members costs each member's program
// P - 1 links, and the process measured here holds 2 (P - 1) links (twice
// the sending and receiving of one member, one shared capture).
//   node bench/voice.mjs
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { startPulse } from '../tests/support/pulse.mjs';
import { buildDir } from '../tests/support/shell.mjs';

const DRIVER = join(buildDir(), 'tests', 'ostrel-voice-loop');
if (!existsSync(DRIVER)) {
  console.log(`no ${DRIVER}: build with GStreamer's WebRTC first (tools/build.sh)`);
  process.exit(0);
}

function measure(pairs, env) {
  return new Promise((resolve, reject) => {
    const child = spawn(DRIVER, ['--pairs', String(pairs)], { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'inherit'] });
    let result = null;
    createInterface({ input: child.stdout }).on('line', (l) => {
      const line = JSON.parse(l);
      if (line.step === 'bench') result = line;
      if (line.step === 'error') reject(new Error(line.error));
    });
    child.on('exit', () => (result ? resolve(result) : reject(new Error('the driver gave no figures'))));
  });
}

const pulse = await startPulse();
try {
  console.log('room size | links in the process | CPU (% of one core) | resident memory');
  for (const members of [2, 4]) {
    const r = await measure(members - 1, pulse.env);
    console.log(`${members} members | ${r.links} | ${r.cpu_percent.toFixed(1)} % | ${(r.rss_kb / 1024).toFixed(1)} MiB`);
  }
} finally {
  await pulse.close();
}
