// tools/run.sh and the server's entry when the port is already taken: one
// clear line naming the port and the address, a non-zero exit, and no
// client started (run.sh stops before installing or building anything).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { mkdtempSync, rmSync, writeFileSync, chmodSync, existsSync } from 'node:fs';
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

function run(cmd, args, env) {
  return new Promise((resolve) => {
    const child = spawn(cmd, args, { cwd: ROOT, env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { err += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), 30_000);
    child.on('exit', (code) => { clearTimeout(timer); resolve({ code, out, err }); });
  });
}

test('run.sh with its port taken says so in one line and starts nothing', { timeout: 60_000 }, async () => {
  // Anything run.sh would run next leaves a mark.
  const bin = join(scratch, 'bin');
  const mark = join(scratch, 'ran');
  rmSync(bin, { recursive: true, force: true });
  (await import('node:fs')).mkdirSync(bin);
  for (const name of ['cmake', 'apt-get', 'sudo']) {
    writeFileSync(join(bin, name), `#!/bin/sh\necho "$0" >> ${mark}\nexit 1\n`);
    chmodSync(join(bin, name), 0o755);
  }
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
