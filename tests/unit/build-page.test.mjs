// The page build writes only into its own output folder: two build folders
// made for two chat servers keep their own config.js, and dist/ holds no
// generated file.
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
  // The second is a Windows build: the config module names the desktop.
  const builds = [['a', 'http://127.0.0.1:9001', [], 'linux'], ['b', 'https://chat.example.org', ['--platform', 'windows'], 'windows']];
  for (const [name, url, more] of builds) {
    execFileSync(process.execPath, [join(root, 'tools/build-page.mjs'), '--server', url, '--out', join(dir, name), ...more], { cwd: root });
  }
  for (const [name, url, , platform] of builds) {
    assert.equal(readFileSync(join(dir, name, 'config.js'), 'utf8'),
      `export const SERVER = ${JSON.stringify(url)};\nexport const PLATFORM = ${JSON.stringify(platform)};\n`);
    const app = readFileSync(join(dir, name, 'app.js'), 'utf8');
    assert.match(app, /from "\/config\.js"/, 'the server address stays in config.js');
  }
  assert.equal(existsSync(join(root, 'dist/app.js')) || existsSync(join(root, 'dist/config.js')), false);
  assert.throws(() => execFileSync(process.execPath, [join(root, 'tools/build-page.mjs'), '--server', 'http://x/path', '--out', join(dir, 'c')],
    { cwd: root, stdio: 'pipe' }));
  assert.throws(() => execFileSync(process.execPath, [join(root, 'tools/build-page.mjs'), '--platform', 'macos', '--out', join(dir, 'd')],
    { cwd: root, stdio: 'pipe' }));
});
