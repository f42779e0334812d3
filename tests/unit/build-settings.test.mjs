// The build settings follow the environment of each tools/build.sh run: a
// build folder configured once with a custom server, update key or
// first-run start at login switch goes back to the defaults when the next
// build sets none.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const exec = promisify(execFile);
const ROOT = join(dirname(fileURLToPath(import.meta.url)), '../..');

test('a plain build after a custom one targets the default server and key again', { timeout: 120000 }, async () => {
  const dir = mkdtempSync(join(tmpdir(), 'ostrel-settings-'));
  try {
    const configure = async (settings) => {
      const env = { ...process.env, OSTREL_BUILD_DIR: dir, OSTREL_CONFIGURE_ONLY: '1', ...settings };
      for (const k of ['OSTREL_SERVER_URL', 'OSTREL_UPDATE_PUBKEY', 'OSTREL_AUTOSTART_AT_FIRST_RUN']) if (!(k in settings)) delete env[k];
      await exec(join(ROOT, 'tools/build.sh'), [], { env, cwd: ROOT });
      const header = readFileSync(join(dir, 'generated/build_config.h'), 'utf8');
      const define = (name) => new RegExp(`#define ${name} "([^"]*)"`).exec(header)[1];
      return {
        server: define('OSTREL_SERVER_URL'),
        key: define('OSTREL_UPDATE_PUBKEY'),
        page: readFileSync(join(dir, 'server-url.txt'), 'utf8').trim(),
        autostart: readFileSync(join(dir, 'autostart-at-first-run.txt'), 'utf8').trim(),
        autostartDefine: /#define OSTREL_AUTOSTART_AT_FIRST_RUN ([01])/.exec(header)[1],
      };
    };
    const defaults = await configure({});
    assert.equal(defaults.server, 'http://127.0.0.1:8787');
    assert.equal(defaults.page, defaults.server);
    assert.match(defaults.key, /^[A-Za-z0-9+/]+=*$/);
    assert.equal(defaults.autostart, 'ON');
    assert.equal(defaults.autostartDefine, '1');

    const custom = await configure({
      OSTREL_SERVER_URL: 'https://chat.example.test', OSTREL_UPDATE_PUBKEY: 'a2V5Cg==', OSTREL_AUTOSTART_AT_FIRST_RUN: 'OFF',
    });
    assert.deepEqual(custom, {
      server: 'https://chat.example.test', key: 'a2V5Cg==', page: 'https://chat.example.test', autostart: 'OFF', autostartDefine: '0',
    });

    assert.deepEqual(await configure({}), defaults);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
