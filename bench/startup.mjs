// Start-up benchmark: time from exec to the page's first paint, and the
// resident memory of all the program's processes (the web view's included),
// side by side with a minimal GTK + WebKitGTK window loading a tiny page.
//
//   OSTREL_BUILD_DIR=build node bench/startup.mjs [runs]
//
// Runs on a private virtual desktop; prints figures, asserts nothing.
// "First paint" is the first capture of the window's content that holds more
// than one colour (the page has drawn something); captures are taken back to
// back, so the figure is accurate to about one capture (printed too).
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { startDesktop, makeHome, launch, shellPath, buildDir, sleep, waitFor } from '../tests/support/shell.mjs';

const exec = promisify(execFile);
const RUNS = Number(process.argv[2] || 5);

function processTree(root) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch { /* gone */ }
  }
  const tree = [root];
  for (let i = 0; i < tree.length; i++) {
    for (const [pid, ppid] of parents) if (ppid === tree[i]) tree.push(pid);
  }
  return tree;
}

function rssKiB(pids) {
  let total = 0;
  for (const pid of pids) {
    try {
      total += Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] || 0);
    } catch { /* gone */ }
  }
  return total;
}

async function windowOf(desktop, pid, title) {
  const ids = (await desktop.x('xdotool', ['search', '--name', title]).catch(() => '')).split('\n').filter(Boolean);
  for (const id of ids) {
    const props = await desktop.x('xprop', ['-id', id, '_NET_WM_PID', 'WM_STATE']).catch(() => '');
    if (props.includes(`_NET_WM_PID(CARDINAL) = ${pid}\n`) && /window state: Normal/.test(props)) return id;
  }
  return null;
}

async function painted(desktop, id) {
  const t0 = Date.now();
  const { stdout } = await exec('xwd', ['-silent', '-id', id], { env: desktop.env, encoding: 'buffer', maxBuffer: 64 << 20 });
  const header = stdout.readUInt32BE(0), ncolors = stdout.readUInt32BE(76);
  const pixels = stdout.subarray(header + ncolors * 12);
  const first = pixels.readUInt32LE(0) & 0xffffff;
  for (let i = 4; i + 4 <= pixels.length; i += 4 * 97) {
    if ((pixels.readUInt32LE(i) & 0xffffff) !== first) return { yes: true, captureMs: Date.now() - t0 };
  }
  return { yes: false, captureMs: Date.now() - t0 };
}

async function measure(desktop, exe, title) {
  const home = makeHome();
  const started = Date.now();
  const app = launch(desktop, { home, exe });
  try {
    let id = null, capture = 0;
    await waitFor(async () => {
      id = id || await windowOf(desktop, app.pid, title);
      if (!id) return false;
      const p = await painted(desktop, id).catch(() => ({ yes: false, captureMs: 0 }));
      capture = p.captureMs;
      return p.yes;
    }, { timeout: 30000, interval: 0, what: `first paint of ${exe}` });
    const paintMs = Date.now() - started;
    await sleep(2000);  // let the page settle
    const rss = rssKiB(processTree(app.pid));
    return { paintMs, capture, rss };
  } finally {
    await app.kill('SIGKILL');
    home.remove();
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const desktop = await startDesktop();
try {
  const subjects = [
    { name: 'Ostrel', exe: shellPath(), title: '^Ostrel$' },
    { name: 'Ostrel shell with its small test page', exe: shellPath('ostrel-test-page'), title: '^Ostrel$' },
    { name: 'baseline (GTK + WebKitGTK, tiny page)', exe: join(buildDir(), 'bench', 'ostrel-startup-baseline'), title: '^Baseline$' },
  ];
  const results = {};
  for (const s of subjects) {
    results[s.name] = [];
    for (let i = 0; i < RUNS; i++) results[s.name].push(await measure(desktop, s.exe, s.title));
  }
  console.log(`start-up, median of ${RUNS} runs (exec to first paint; resident memory of every process 2 s later)`);
  const rows = subjects.map((s) => {
    const r = results[s.name];
    return { name: s.name, paint: median(r.map((x) => x.paintMs)), capture: median(r.map((x) => x.capture)), rss: median(r.map((x) => x.rss)) };
  });
  for (const r of rows) {
    console.log(`  ${r.name.padEnd(40)} first paint ${String(r.paint).padStart(5)} ms (±${r.capture} ms)   memory ${(r.rss / 1024).toFixed(1).padStart(6)} MiB`);
  }
  console.log(`  ratio Ostrel / baseline: first paint ${(rows[0].paint / rows.at(-1).paint).toFixed(2)}, memory ${(rows[0].rss / rows.at(-1).rss).toFixed(2)}`);
} finally {
  await desktop.close();
}
