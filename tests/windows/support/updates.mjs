// What the update and installer tests under Wine share: minisign keys of
// their own, a local plain-http update server (the test builds allow it),
// installers made by the build's own tool (tools/windows/make-installer.sh)
// and where the WebView2 runtime's setup registers it.
import { execFile } from 'node:child_process';
import { createServer } from 'node:http';
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';

const exec = promisify(execFile);
const ROOT = new URL('../../..', import.meta.url).pathname;

/** A new minisign key pair in `dir`: { dir, pubkey }, the public key file
 * in base64 as the test hooks take it. */
export async function newKey(dir) {
  mkdirSync(dir, { recursive: true });
  await exec('minisign', ['-G', '-W', '-p', join(dir, 'key.pub'), '-s', join(dir, 'key.sec')]);
  return { dir, pubkey: readFileSync(join(dir, 'key.pub')).toString('base64') };
}

let signed = 0;
/** The minisign signature (the .minisig text) of `bytes` by `key`, with a
 * release's trusted comment. */
export async function sign(key, bytes) {
  const file = join(key.dir, `signed-${signed++}.exe`);
  writeFileSync(file, bytes);
  await exec('minisign', ['-S', '-s', join(key.dir, 'key.sec'), '-m', file, '-t', 'ostrel 9.0.0']);
  return readFileSync(`${file}.minisig`, 'utf8');
}

/**
 * Serves the manifest of version 9.0.0 with `signature`, and `served` as
 * the installer it names, while `state.offer` holds (from `offer`); 404
 * otherwise. It closes with `cleanups`.
 * @returns {Promise<{ endpoint: string, state: { offer: boolean } }>} the
 *   manifest's address
 */
export async function updateServer(cleanups, signature, served, { offer = true } = {}) {
  const state = { offer };
  const server = createServer((req, res) => {
    if (req.url === '/app/latest.json' && state.offer) {
      res.setHeader('content-type', 'application/json');
      res.end(JSON.stringify({
        version: '9.0.0', notes: 'Nouveautés', pub_date: '2026-12-01T00:00:00Z',
        platforms: { 'windows-x86_64': {
          url: `http://127.0.0.1:${server.address().port}/dl/ostrel-setup.exe`,
          signature: Buffer.from(signature).toString('base64'),
        } },
      }));
    } else if (req.url === '/dl/ostrel-setup.exe' && state.offer) {
      res.setHeader('content-length', String(served.length));
      res.end(served);
    } else {
      res.statusCode = 404;
      res.end();
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  cleanups.push(() => new Promise((r) => server.close(r)));
  return { endpoint: `http://127.0.0.1:${server.address().port}/app/latest.json`, state };
}

/**
 * The installer `dir`/setup-`mark`.exe of a folder holding `files` (its
 * path in the folder: the file to copy, or { text }) and build.txt, which
 * holds `mark` and tells the builds apart. `closeHelper` is the build's
 * ostrel-close.exe.
 */
export async function installerOf(dir, mark, version, files, closeHelper) {
  const folder = join(dir, `program-${mark}`);
  for (const [name, from] of Object.entries({ ...files, 'build.txt': { text: mark } })) {
    const to = join(folder, name);
    mkdirSync(dirname(to), { recursive: true });
    if (typeof from === 'string') copyFileSync(from, to);
    else writeFileSync(to, from.text);
  }
  const setup = join(dir, `setup-${mark}.exe`);
  await exec(join(ROOT, 'tools/windows/make-installer.sh'), [folder, setup, version, closeHelper]);
  return setup;
}

// The WebView2 runtime's key under HKCU\Software (for this user) or
// HKLM\SOFTWARE\WOW6432Node (for the machine), as its setup registers it;
// its value "pv" is the installed version.
export const WEBVIEW2_CLIENT = 'Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}';
