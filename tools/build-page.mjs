// Generates dist/config.js from the server base URL and bundles the page
// sections under page/ into dist/app.js.
//   node tools/build-page.mjs [--server URL]
// The URL comes from --server, else OSTREL_SERVER_URL, else the local default.
import { build } from 'esbuild';
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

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

const server = serverUrl(process.argv.slice(2));
writeFileSync(join(root, 'dist/config.js'), `export const SERVER = ${JSON.stringify(server)};\n`);

await build({
  entryPoints: [join(root, 'page/main.js')],
  outfile: join(root, 'dist/app.js'),
  bundle: true,
  format: 'esm',
  target: 'es2022',
  charset: 'utf8',
  legalComments: 'none',
  external: ['/config.js', '/crypto.js'],
  logLevel: 'warning',
});
