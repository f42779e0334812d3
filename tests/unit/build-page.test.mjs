// The page build writes only into its own output folder: two build folders
// made for two chat servers keep their own config.js, and dist/ holds no
// generated file. config.js carries the first-run start at login switch.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '../..');

test('two build folders for two servers do not overwrite each other, and dist/ stays sources only', (t) => {
  const dir = mkdtempSync(join(tmpdir(), 'ostrel-page-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  // [folder, server, settings given (options or environment), switch in
  // config.js, desktop in config.js]: the last is a Windows build.
  const builds = [
    ['a', 'http://127.0.0.1:9001', [], true, 'linux'],
    ['b', 'https://chat.example.org', ['--autostart-at-first-run', 'OFF'], false, 'linux'],
    ['c', 'http://127.0.0.1:9002', { OSTREL_AUTOSTART_AT_FIRST_RUN: 'off' }, false, 'linux'],
    ['d', 'http://127.0.0.1:9003', ['--autostart-at-first-run', 'ON', '--platform', 'windows'], true, 'windows'],
  ];
  for (const [name, url, given] of builds) {
    const args = Array.isArray(given) ? given : [];
    const env = { ...process.env, ...(Array.isArray(given) ? {} : given) };
    if (Array.isArray(given)) delete env.OSTREL_AUTOSTART_AT_FIRST_RUN;
    execFileSync(process.execPath, [join(root, 'tools/build-page.mjs'), '--server', url, ...args, '--out', join(dir, name)], { cwd: root, env });
  }
  for (const [name, url, , autostart, platform] of builds) {
    assert.equal(readFileSync(join(dir, name, 'config.js'), 'utf8'),
      `export const SERVER = ${JSON.stringify(url)};\nexport const AUTOSTART_AT_FIRST_RUN = ${autostart};\n` +
      `export const PLATFORM = ${JSON.stringify(platform)};\n`);
    const app = readFileSync(join(dir, name, 'app.js'), 'utf8');
    assert.match(app, /from "\/config\.js"/, 'the server address stays in config.js');
  }
  assert.equal(existsSync(join(root, 'dist/app.js')) || existsSync(join(root, 'dist/config.js')), false);
  for (const bad of [['--server', 'http://x/path'], ['--autostart-at-first-run', 'maybe'], ['--platform', 'macos']]) {
    assert.throws(() => execFileSync(process.execPath, [join(root, 'tools/build-page.mjs'), ...bad, '--out', join(dir, 'bad')],
      { cwd: root, stdio: 'pipe' }));
  }
});
