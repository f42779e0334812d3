// Generates config.js from the server base URL, the first-run start at
// login switch and the desktop the build is for, and bundles the page under
// page/ into app.js, both in the output folder (never in dist/, which holds
// only hand-written sources): each build folder has its own pair.
//   node tools/build-page.mjs [--server URL] [--autostart-at-first-run ON|OFF]
//                             [--platform linux|windows] [--out DIR]
// The URL comes from --server, else OSTREL_SERVER_URL, else the local
// default; the switch from its option, else OSTREL_AUTOSTART_AT_FIRST_RUN,
// else on; the platform (the desktop the page names in its texts) defaults
// to linux; DIR defaults to build/page.
import { build } from 'esbuild';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { configModule, parseSwitch } from './page-config.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const DEFAULT_SERVER = 'http://127.0.0.1:8787';

function serverUrl(argv) {
  const i = argv.indexOf('--server');
  const raw = i >= 0 ? argv[i + 1] : (process.env.OSTREL_SERVER_URL || DEFAULT_SERVER);
  let u;
  try { u = new URL(raw); } catch { throw new Error(`not a URL: ${raw}`); }
  if (u.protocol !== 'http:' && u.protocol !== 'https:') throw new Error(`server URL must be http or https: ${raw}`);
  if (u.pathname !== '/' || u.search || u.hash || u.username || u.password) {
    throw new Error(`server URL must be a bare origin: ${raw}`);
  }
  return u.origin;
}

function autostartAtFirstRun(argv) {
  const i = argv.indexOf('--autostart-at-first-run');
  const raw = i >= 0 ? argv[i + 1] : (process.env.OSTREL_AUTOSTART_AT_FIRST_RUN || 'ON');
  return parseSwitch(raw, 'the first-run start at login switch');
}

function outDir(argv) {
  const i = argv.indexOf('--out');
  return i >= 0 ? resolve(argv[i + 1]) : join(root, 'build/page');
}

function platform(argv) {
  const i = argv.indexOf('--platform');
  const p = i >= 0 ? argv[i + 1] : 'linux';
  if (p !== 'linux' && p !== 'windows') throw new Error(`platform must be linux or windows: ${p}`);
  return p;
}

const server = serverUrl(process.argv.slice(2));
const autostart = autostartAtFirstRun(process.argv.slice(2));
const out = outDir(process.argv.slice(2));
mkdirSync(out, { recursive: true });
writeFileSync(join(out, 'config.js'),
  configModule({ server, autostartAtFirstRun: autostart, platform: platform(process.argv.slice(2)) }));

await build({
  entryPoints: [join(root, 'page/main.js')],
  outfile: join(out, 'app.js'),
  bundle: true,
  format: 'esm',
  target: 'es2022',
  charset: 'utf8',
  legalComments: 'none',
  external: ['/config.js', '/crypto.js'],
  logLevel: 'warning',
});
