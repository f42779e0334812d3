// Runs a benchmark in WebKitGTK, the program's own web view: the bench host
// (bench/crypto_host.cpp, built as build/bench/ostrel-crypto-bench-host;
// OSTREL_BUILD_DIR for another build) loads index.html from a folder made of
// `files` (name: path of a file to copy, or { text }) on a private virtual
// desktop, and this yields the figures the page posts, with the engine's
// version.
import { copyFileSync, mkdtempSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDesktop, makeHome, launch, buildDir } from '../tests/support/shell.mjs';

/**
 * @param {Record<string, string | { text: string }>} files
 * @param {{ args?: string[], timeoutS?: number }} [options] the host's
 *   arguments after the folder (window size), and how long it may take
 * @returns {Promise<{ version: string, figures: any }>}
 */
export async function benchInWebKit(files, { args = [], timeoutS = 600 } = {}) {
  const host = join(buildDir(), 'bench', 'ostrel-crypto-bench-host');
  if (!existsSync(host)) throw new Error(`${host} is missing: build the target ostrel-crypto-bench-host`);
  const folder = mkdtempSync(join(tmpdir(), 'ostrel-bench-'));
  const desktop = await startDesktop({ windowManager: false });
  const home = makeHome();
  let app = null;
  let timer;
  try {
    for (const [name, from] of Object.entries(files)) {
      if (typeof from === 'string') copyFileSync(from, join(folder, name));
      else writeFileSync(join(folder, name), from.text);
    }
    app = launch(desktop, { home, exe: host, args: [folder, ...args] });
    const timeout = new Promise((r) => { timer = setTimeout(r, timeoutS * 1000, 'timeout'); });
    const end = await Promise.race([app.exited, timeout]);
    const text = app.output().split('\n').find((l) => l.startsWith('{') || l.startsWith('error:'));
    if (!text || text.startsWith('error:')) throw new Error(`WebKitGTK bench failed (${end === 'timeout' ? 'timed out' : `exit ${end.code}`}): ${app.output()}`);
    const version = (await desktop.x('pkg-config', ['--modversion', 'webkit2gtk-4.1']).catch(() => '')).trim();
    return { version, figures: JSON.parse(text) };
  } finally {
    clearTimeout(timer);
    if (app) await app.kill('SIGKILL');
    await desktop.close();
    home.remove();
    rmSync(folder, { recursive: true, force: true });
  }
}
