// tools/run.sh and the server's entry when the port is already taken: one
// clear line naming the port and the address, a non-zero exit, and no
// client started (run.sh stops before installing or building anything);
// run.sh without a display, its npm install that runs only when the lock
// file changed, and its builds that leave start at login alone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync, readFileSync, chmodSync, existsSync, copyFileSync } from 'node:fs';
import { tmpdir } from 'node:os';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '../..');
let holder;
let port;
const scratch = mkdtempSync(join(tmpdir(), 'ostrel-run-test-'));
before(async () => {
  holder = createServer((s) => s.destroy());
  await new Promise((r) => holder.listen(0, '127.0.0.1', r));
  port = holder.address().port;
});
after(() => {
  holder.close();
  rmSync(scratch, { recursive: true, force: true });
});

function run(cmd, args, env, cwd = ROOT) {
  return new Promise((resolve) => {
    const full = { ...process.env, ...env };
    for (const [k, v] of Object.entries(full)) if (v === undefined) delete full[k];
    const child = spawn(cmd, args, { cwd, env: full, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { err += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), 30_000);
    child.on('exit', (code) => { clearTimeout(timer); resolve({ code, out, err }); });
  });
}

// A folder of stand-ins for what run.sh would install or build with: any
// of them that runs leaves a mark.
function markingBin() {
  const bin = join(scratch, 'bin');
  const mark = join(scratch, 'ran');
  rmSync(bin, { recursive: true, force: true });
  rmSync(mark, { force: true });
  mkdirSync(bin);
  for (const name of ['cmake', 'apt-get', 'sudo', 'npm', 'dpkg-query']) {
    writeFileSync(join(bin, name), `#!/bin/sh\necho "$0" >> ${mark}\nexit 1\n`);
    chmodSync(join(bin, name), 0o755);
  }
  return { bin, mark };
}

test('run.sh with its port taken says so in one line and starts nothing', { timeout: 60_000 }, async () => {
  // Anything run.sh would run next leaves a mark.
  const { bin, mark } = markingBin();
  const r = await run('bash', ['tools/run.sh'], {
    OSTREL_SERVER_PORT: String(port), PATH: `${bin}:${process.env.PATH}`, XDG_DATA_HOME: scratch,
  });
  assert.notEqual(r.code, 0);
  assert.equal(r.out, '');
  const lines = r.err.trim().split('\n');
  assert.equal(lines.length, 1, r.err);
  assert.match(lines[0], new RegExp(`port ${port} .*http://127\\.0\\.0\\.1:${port}`));
  assert.equal(existsSync(mark), false, 'nothing installed or built');
  assert.equal(existsSync(join(scratch, 'ostrel-demo')), false, 'no demo started');
});

test('the server\'s entry with its port taken: one line, no stack trace, a non-zero exit', { timeout: 60_000 }, async () => {
  for (const args of [['--port', String(port)], ['--demo', '--port', String(port)]]) {
    const r = await run(process.execPath, ['tests/server/main.mjs', ...args], { XDG_DATA_HOME: scratch });
    assert.equal(r.code, 3);
    assert.equal(r.err.trim().split('\n').length, 1, r.err);
    assert.match(r.err, new RegExp(`port ${port} est déjà pris.*http://127\\.0\\.0\\.1:${port}`));
    assert.doesNotMatch(r.err, /\n\s+at /);
  }
});

test('run.sh without a display says what is missing in French, before installing or building', { timeout: 60_000 }, async (t) => {
  // A display number nobody serves.
  let n = 900;
  while (existsSync(`/tmp/.X11-unix/X${n}`)) n++;
  const cases = [
    { name: 'nothing set', env: { DISPLAY: undefined, WAYLAND_DISPLAY: undefined }, says: /ni DISPLAY ni WAYLAND_DISPLAY n’est défini/ },
    { name: 'a display that does not answer', env: { DISPLAY: `:${n}`, WAYLAND_DISPLAY: undefined }, says: new RegExp(`DISPLAY=:${n} .*ne répond pas`), xdpyinfo: true },
    { name: 'a Wayland socket that is not there', env: { DISPLAY: undefined, WAYLAND_DISPLAY: 'wayland-absent', XDG_RUNTIME_DIR: scratch }, says: /WAYLAND_DISPLAY=wayland-absent\) ne répond pas/ },
  ];
  const free = createServer();
  await new Promise((r) => free.listen(0, '127.0.0.1', r));
  const freePort = free.address().port;
  await new Promise((r) => free.close(r));
  const hasXdpyinfo = (await run('sh', ['-c', 'command -v xdpyinfo'], {})).code === 0;
  for (const c of cases) {
    if (c.xdpyinfo && !hasXdpyinfo) { t.diagnostic(`${c.name}: skipped, no xdpyinfo`); continue; }
    const { bin, mark } = markingBin();
    const r = await run('bash', ['tools/run.sh'], {
      ...c.env, OSTREL_SERVER_PORT: String(freePort), PATH: `${bin}:${process.env.PATH}`, XDG_DATA_HOME: scratch,
    });
    assert.equal(r.code, 1, c.name);
    assert.equal(r.out, '', c.name);
    assert.match(r.err, /^Pas d’écran pour la fenêtre : /, c.name);
    assert.match(r.err, c.says, c.name);
    assert.equal(r.err.trim().split('\n').length, 1, r.err);
    assert.equal(existsSync(mark), false, `${c.name}: nothing installed or built`);
  }
});

test('the npm packages are installed again only when the lock file changed or node_modules is missing', { timeout: 60_000 }, async () => {
  // A copy of the tools in a root of its own, with an npm that notes each
  // install and fills node_modules/ as npm ci does.
  const root = join(scratch, 'npm-root');
  mkdirSync(join(root, 'tools'), { recursive: true });
  for (const f of ['env.sh', 'npm-deps.sh']) copyFileSync(join(ROOT, 'tools', f), join(root, 'tools', f));
  chmodSync(join(root, 'tools', 'npm-deps.sh'), 0o755);
  const bin = join(scratch, 'npm-bin');
  const log = join(scratch, 'npm-calls');
  mkdirSync(bin, { recursive: true });
  writeFileSync(join(bin, 'npm'), `#!/bin/sh
echo "$*" >> ${log}
[ -f ${join(scratch, 'npm-fails')} ] && exit 1
rm -rf node_modules && mkdir node_modules
`);
  chmodSync(join(bin, 'npm'), 0o755);
  const installs = () => (existsSync(log) ? readFileSync(log, 'utf8').trim().split('\n').length : 0);
  const step = async (expectInstalls, ok = true) => {
    const r = await run(join(root, 'tools', 'npm-deps.sh'), [], { PATH: `${bin}:${process.env.PATH}` }, root);
    assert.equal(r.code === 0, ok, r.err);
    assert.equal(installs(), expectInstalls);
  };
  writeFileSync(join(root, 'package-lock.json'), '{"lockfileVersion":3}\n');
  await step(1);
  assert.match(readFileSync(log, 'utf8'), /^ci /);
  await step(1);                       // nothing changed: no install
  writeFileSync(join(root, 'package-lock.json'), '{"lockfileVersion":3,"packages":{}}\n');
  await step(2);                       // the lock file changed
  await step(2);
  rmSync(join(root, 'node_modules'), { recursive: true });
  await step(3);                       // node_modules missing
  // A failed install leaves no stamp: the next start tries again.
  writeFileSync(join(root, 'package-lock.json'), '{"lockfileVersion":3,"packages":{"":{}}}\n');
  writeFileSync(join(scratch, 'npm-fails'), '');
  await step(4, false);
  rmSync(join(scratch, 'npm-fails'));
  await step(5);
  await step(5);
});

test('run.sh builds the local demo without the first-run start at login, unless told otherwise', { timeout: 60_000 }, async () => {
  // run.sh in a root of its own whose install does nothing and whose build
  // notes the switch it was given, then fails (nothing more runs).
  const root = join(scratch, 'run-root');
  mkdirSync(join(root, 'tools'), { recursive: true });
  for (const f of ['env.sh', 'run.sh', 'demo.sh']) copyFileSync(join(ROOT, 'tools', f), join(root, 'tools', f));
  const noted = join(scratch, 'build-switch');
  writeFileSync(join(root, 'tools', 'install-deps.sh'), '#!/bin/sh\nexit 0\n');
  writeFileSync(join(root, 'tools', 'build.sh'), `#!/bin/sh\necho "\${OSTREL_AUTOSTART_AT_FIRST_RUN-unset}" > ${noted}\nexit 1\n`);
  for (const f of ['run.sh', 'install-deps.sh', 'build.sh']) chmodSync(join(root, 'tools', f), 0o755);
  // A Wayland socket that exists, so that the display check passes.
  const wayland = createServer();
  await new Promise((r) => wayland.listen(join(scratch, 'wayland-test'), r));
  const free = createServer();
  await new Promise((r) => free.listen(0, '127.0.0.1', r));
  const freePort = free.address().port;
  await new Promise((r) => free.close(r));
  try {
    for (const [given, built] of [[undefined, 'OFF'], ['ON', 'ON']]) {
      rmSync(noted, { force: true });
      const r = await run('bash', [join(root, 'tools/run.sh')], {
        DISPLAY: undefined, WAYLAND_DISPLAY: 'wayland-test', XDG_RUNTIME_DIR: scratch,
        OSTREL_SERVER_PORT: String(freePort), OSTREL_AUTOSTART_AT_FIRST_RUN: given,
      }, root);
      assert.notEqual(r.code, 0);
      assert.equal(readFileSync(noted, 'utf8').trim(), built, r.err);
    }
  } finally {
    wayland.close();
  }
});

test('the install waits while another program uses apt, says so in French, and gives up after its time', { timeout: 120_000 }, async () => {
  // install-deps.sh in a root of its own, where every package is missing and
  // apt's locks are in a folder of the test's (APT_CONFIG). The stand-in
  // apt-get notes each call and, as apt does, fails on a lock another
  // program holds, or once when told to (a lock taken just after the look).
  const root = join(scratch, 'apt-root');
  const state = join(scratch, 'apt-state');
  mkdirSync(join(root, 'tools'), { recursive: true });
  for (const d of ['lists', 'dpkg', 'archives']) mkdirSync(join(state, d), { recursive: true });
  for (const f of ['env.sh', 'install-deps.sh', 'apt-lock.sh']) copyFileSync(join(ROOT, 'tools', f), join(root, 'tools', f));
  writeFileSync(join(root, 'tools', 'npm-deps.sh'), '#!/bin/sh\nexit 0\n');
  chmodSync(join(root, 'tools', 'npm-deps.sh'), 0o755);
  const config = join(state, 'apt.conf');
  writeFileSync(config, `Dir::State::Lists "${state}/lists/";\nDir::State::status "${state}/dpkg/status";\nDir::Cache::Archives "${state}/archives/";\n`);
  const lock = join(state, 'dpkg', 'lock-frontend');
  writeFileSync(lock, '');
  const calls = join(scratch, 'apt-calls');
  const failOnce = join(scratch, 'apt-fails-once');
  const bin = join(scratch, 'apt-bin');
  mkdirSync(bin, { recursive: true });
  const script = (name, body) => { writeFileSync(join(bin, name), `#!/bin/sh\n${body}\n`); chmodSync(join(bin, name), 0o755); };
  script('dpkg-query', 'exit 0');
  script('sudo', 'exec "$@"');
  script('apt-get', `if ! flock -n '${lock}' true || [ -e '${failOnce}' ]; then
  rm -f '${failOnce}'
  echo "$1 refused" >> '${calls}'
  echo "E: Could not get lock ${lock}. It is held by process 4242 (apt-get)" >&2
  echo "E: Unable to acquire the dpkg frontend lock (${lock}), is another process using it?" >&2
  exit 100
fi
echo "$1" >> '${calls}'`);
  const install = (wait) => run('bash', [join(root, 'tools', 'install-deps.sh')],
    { PATH: `${bin}:${process.env.PATH}`, APT_CONFIG: config, OSTREL_APT_LOCK_WAIT: String(wait) }, root);
  const noted = () => (existsSync(calls) ? readFileSync(calls, 'utf8').trim().split('\n') : []);
  // Another program holding the lock for `seconds`; resolves once it holds it.
  const holdLock = async (seconds) => {
    const holder = spawn('flock', [lock, '-c', `echo held; sleep ${seconds}`], { stdio: ['ignore', 'pipe', 'ignore'], detached: true });
    await new Promise((r) => holder.stdout.once('data', r));
    return holder;
  };

  // Held for a while: the install waits, says for what, then goes on.
  let holder = await holdLock(3);
  let r = await install(60);
  assert.equal(r.code, 0, r.out + r.err);
  assert.match(r.out, new RegExp(`En attente d’apt : « flock » \\(processus ${holder.pid}\\) l’utilise ; .*au plus 1 min`));
  assert.deepEqual(noted(), ['update', 'install'], 'apt-get ran only once the lock was free');
  assert.doesNotMatch(r.out + r.err, /Could not get lock/);

  // Taken just after the look: apt-get's refusal is not shown, and it runs again.
  rmSync(calls);
  writeFileSync(failOnce, '');
  r = await install(60);
  assert.equal(r.code, 0, r.out + r.err);
  assert.deepEqual(noted(), ['update refused', 'update', 'install']);
  assert.doesNotMatch(r.out + r.err, /Could not get lock/);

  // Held longer than the install waits: it gives up, in French, having run nothing.
  rmSync(calls);
  holder = await holdLock(60);
  try {
    r = await install(2);
    assert.equal(r.code, 1, r.out + r.err);
    assert.match(r.err, new RegExp(`apt est toujours utilisé par « flock » \\(processus ${holder.pid}\\) après 1 min : rien n’a été installé`));
    assert.deepEqual(noted(), []);
  } finally {
    process.kill(-holder.pid);
  }
});
