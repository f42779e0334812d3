// Start-up benchmark: the program against the bare window of
// bench/startup_baseline.cpp (GTK + WebKitGTK loading a tiny page).
//
//   node bench/startup.mjs [pairs]          (default 5 pairs after a warm-up pair)
//
// The program is built into its own folder (OSTREL_BENCH_BUILD_DIR, default
// build-bench) for the address of the test chat server, which this script
// starts on a free port. Starts come in pairs, one of each program, the
// order alternating from pair to pair; the first pair is a warm-up and is
// dropped. Every start has a fresh virtual desktop (Xvfb, session bus,
// window manager) and fresh per-user folders. For each start:
//   first pixels  exec to the first read of the window's content holding more
//                 than one colour (bench/first_pixels.cpp reads it from the X
//                 server every 2 ms);
//   memory        proportional set size (PSS: shared pages split between the
//                 processes that map them) summed over the UI process and its
//                 helpers (web, network) 5 s after exec;
//   CPU 0–5 s     CPU time of those processes in the first 5 s;
//   idle          share of one core used with the window shown from 6 to 10 s
//                 (a focused field's caret still blinks, as in GTK's own
//                 fields, until the desktop's 10 s blink timeout), then at
//                 rest from 12 to 17 s, then from 18 to 23 s minimised.
// Prints medians with min–max and the ratios; asserts nothing.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { spawn, execFileSync } from 'node:child_process';
import { createServer } from 'node:net';
import { startDesktop, makeHome, launch, sleep, ROOT, processTree } from '../tests/support/shell.mjs';
import { startServer } from '../tests/server/index.mjs';

const PAIRS = Number(process.argv[2] || 5);
const TICK_MS = 1000 / Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim());
const BUILD = process.env.OSTREL_BENCH_BUILD_DIR || join(ROOT, 'build-bench');

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer().once('error', reject).listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Builds the program for `url` in a build folder of its own (the page's
// generated files live in that folder, so other builds keep their address).
function buildFor(url) {
  execFileSync('cmake', ['-S', ROOT, '-B', BUILD, '-DCMAKE_BUILD_TYPE=RelWithDebInfo', `-DOSTREL_SERVER_URL=${url}`], { stdio: ['ignore', 'ignore', 'inherit'] });
  execFileSync('cmake', ['--build', BUILD, '-j4', '--target', 'ostrel', 'ostrel-startup-baseline', 'ostrel-first-pixels'], { stdio: ['ignore', 'ignore', 'inherit'] });
}

// CPU time (ms) of a process tree, with what its ended children used.
function cpuMs(root) {
  let ticks = 0;
  for (const pid of processTree(root)) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' '); // from field 3: utime is 14, stime 15, cutime 16, cstime 17
      ticks += Number(f[11]) + Number(f[12]) + Number(f[13]) + Number(f[14]);
    } catch { /* gone */ }
  }
  return ticks * TICK_MS;
}

function pssKiB(root) {
  let total = 0;
  const names = [];
  for (const pid of processTree(root)) {
    try {
      const pss = Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))?.[1] || 0);
      total += pss;
      names.push(readFileSync(`/proc/${pid}/comm`, 'utf8').trim());
    } catch { /* gone, or a kernel thread */ }
  }
  return { total, names };
}

async function measure(subject) {
  const desktop = await startDesktop();
  const home = makeHome();
  const t0 = performance.timeOrigin + performance.now();
  const app = launch(desktop, { home, exe: subject.exe });
  const at = (ms) => sleep(Math.max(0, t0 + ms - (performance.timeOrigin + performance.now())));
  const watcher = spawn(join(BUILD, 'bench', 'ostrel-first-pixels'), [String(app.pid), '30000'], { env: desktop.env, stdio: ['ignore', 'pipe', 'ignore'] });
  let watched = '';
  watcher.stdout.on('data', (d) => (watched += d));
  try {
    const code = await new Promise((r) => watcher.on('exit', r));
    const painted = Number(/painted ([\d.]+)/.exec(watched)?.[1]);
    if (code !== 0 || !painted) throw new Error(`${subject.name}: no first pixels within 30 s (${watched.trim()}) ${app.output()}`);
    const mapped = Number(/mapped ([\d.]+)/.exec(watched)?.[1]);
    await at(5000);
    const cpu5 = cpuMs(app.pid);
    const pss = pssKiB(app.pid);
    await at(6000);
    const blinkFrom = cpuMs(app.pid);
    await at(10000);
    const blinking = (cpuMs(app.pid) - blinkFrom) / 4000 * 100;
    await at(12000);
    const shownFrom = cpuMs(app.pid);
    await at(17000);
    const shown = (cpuMs(app.pid) - shownFrom) / 5000 * 100;
    const ids = (await desktop.x('xdotool', ['search', '--onlyvisible', '--pid', String(app.pid)]).catch(() => '')).split('\n').filter(Boolean);
    for (const id of ids) await desktop.x('xdotool', ['windowminimize', id]).catch(() => {});
    await at(18000);
    const hiddenFrom = cpuMs(app.pid);
    await at(23000);
    const hidden = (cpuMs(app.pid) - hiddenFrom) / 5000 * 100;
    const stillShown = (await desktop.x('xdotool', ['search', '--onlyvisible', '--pid', String(app.pid)]).catch(() => '')).trim() !== '';
    return { paint: painted - t0, mapped: mapped - t0, pss: pss.total, processes: pss.names, cpu5, blinking, shown, hidden, minimised: !stillShown };
  } finally {
    watcher.kill('SIGKILL');
    await app.kill('SIGKILL');
    await desktop.close();
    home.remove();
  }
}

function summary(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const mid = s.length >> 1;
  return { median: s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2, min: s[0], max: s.at(-1) };
}

const port = await freePort();
const url = `http://127.0.0.1:${port}`;
console.log(`building the program for ${url} into ${BUILD} ...`);
buildFor(url);
const server = await startServer({ test: true, port });
try {
  const subjects = [
    { name: 'Ostrel', exe: join(BUILD, 'shell', 'ostrel') },
    { name: 'bare window', exe: join(BUILD, 'bench', 'ostrel-startup-baseline') },
  ];
  const results = Object.fromEntries(subjects.map((s) => [s.name, []]));
  for (let pair = 0; pair <= PAIRS; pair++) {
    const order = pair % 2 ? [...subjects].reverse() : subjects;
    for (const s of order) {
      const r = await measure(s);
      process.stderr.write(`${pair === 0 ? 'warm-up' : `pair ${pair}`}: ${s.name} first pixels ${r.paint.toFixed(0)} ms, PSS ${(r.pss / 1024).toFixed(1)} MiB, CPU 0–5 s ${r.cpu5.toFixed(0)} ms, idle ${r.blinking.toFixed(2)} % / ${r.shown.toFixed(2)} % / ${r.hidden.toFixed(2)} %${r.minimised ? '' : ' (window still shown)'}\n`);
      if (pair > 0) results[s.name].push(r);
    }
  }
  const f = (s, unit, digits = 0) => `${s.median.toFixed(digits)} ${unit} (${s.min.toFixed(digits)}–${s.max.toFixed(digits)})`;
  console.log(`\nstart-up, ${PAIRS} interleaved pairs after a warm-up pair; medians (min–max); server ${url}`);
  const rows = {};
  for (const s of subjects) {
    const r = results[s.name];
    const row = {
      paint: summary(r.map((x) => x.paint)), mapped: summary(r.map((x) => x.mapped)),
      pss: summary(r.map((x) => x.pss / 1024)), cpu5: summary(r.map((x) => x.cpu5)),
      blinking: summary(r.map((x) => x.blinking)), shown: summary(r.map((x) => x.shown)), hidden: summary(r.map((x) => x.hidden)),
    };
    rows[s.name] = row;
    console.log(`  ${s.name} [${[...new Set(r[0].processes)].join(', ')}]`);
    console.log(`    window mapped ${f(row.mapped, 'ms')}   first pixels ${f(row.paint, 'ms')}`);
    console.log(`    memory (PSS at 5 s) ${f(row.pss, 'MiB', 1)}   CPU 0–5 s ${f(row.cpu5, 'ms')}`);
    console.log(`    idle, share of one core: shown, caret blinking ${f(row.blinking, '%', 2)}   shown, at rest ${f(row.shown, '%', 2)}   minimised ${f(row.hidden, '%', 2)}`);
  }
  const a = rows.Ostrel, b = rows['bare window'];
  const ok = (cond) => (cond ? 'met' : 'NOT met');
  console.log('  Ostrel / bare window:');
  console.log(`    first pixels ${(a.paint.median / b.paint.median).toFixed(2)}× (target ≤ 1.2×: ${ok(a.paint.median <= 1.2 * b.paint.median)})`);
  console.log(`    memory       ${(a.pss.median / b.pss.median).toFixed(2)}× (target ≤ 1.15×: ${ok(a.pss.median <= 1.15 * b.pss.median)})`);
  console.log(`    CPU 0–5 s    ${(a.cpu5.median / b.cpu5.median).toFixed(2)}×`);
  console.log(`    idle shown at rest ${a.shown.median.toFixed(2)} % of a core (target ≤ 1 %: ${ok(a.shown.median <= 1)}; ${a.blinking.median.toFixed(2)} % while the caret blinks), minimised ${a.hidden.median.toFixed(2)} % (target ≈ 0)`);
} finally {
  await server.close();
}
