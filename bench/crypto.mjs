// Benchmark of the encryption core against raw WebCrypto doing the same work
// (see crypto-core.mjs), in Node, in Debian's Chromium and in WebKitGTK, the
// program's own web view. Prints figures; asserts nothing.
//
//   node bench/crypto.mjs [--only node,chromium,webkit] [--messages N] [--rounds N]
//
// WebKitGTK runs in bench/crypto_host.cpp (built as
// build/bench/ostrel-crypto-bench-host; OSTREL_BUILD_DIR for another build),
// a bare web view that loads the page from a custom scheme registered as
// secure like the shell's, on a private virtual desktop.
import { fileURLToPath } from 'node:url';
import * as Q from '../dist/crypto.js';
import { runBench, report } from './crypto-core.mjs';

const args = process.argv.slice(2);
const opt = (name) => (args.includes(name) ? args[args.indexOf(name) + 1] : undefined);
const only = (opt('--only') || 'node,chromium,webkit').split(',');
const options = {};
if (opt('--messages')) options.messages = Number(opt('--messages'));
if (opt('--rounds')) options.rounds = Number(opt('--rounds'));

const here = (p) => fileURLToPath(new URL(p, import.meta.url));
const RUN = `import * as Q from './crypto.js';
import { runBench } from './core.js';
const post = (text) => window.webkit.messageHandlers.bench.postMessage(text);
runBench(Q, ${JSON.stringify(options)}).then((r) => post(JSON.stringify(r)), (e) => post('error: ' + (e && e.stack || e)));
`;

if (only.includes('node')) {
  console.log(report(`Node ${process.version}`, await runBench(Q, options)));
}

if (only.includes('chromium')) {
  const { benchInChromium } = await import('./chromium-page.mjs');
  const { readFile } = await import('node:fs/promises');
  const { version, figures } = await benchInChromium(
    "import * as Q from '/crypto.js'; import { runBench } from '/bench/core.js'; window.bench = (o) => runBench(Q, o);",
    options, { '/bench/core.js': await readFile(here('./crypto-core.mjs'), 'utf8') });
  console.log(report(`Chromium ${version}`, figures));
}

if (only.includes('webkit')) {
  const { benchInWebKit } = await import('./webkit-host.mjs');
  const { version, figures } = await benchInWebKit({
    'crypto.js': here('../dist/crypto.js'),
    'core.js': here('./crypto-core.mjs'),
    'run.js': { text: RUN },
    'index.html': { text: '<!doctype html><meta charset="utf-8"><title>bench</title><script type="module" src="run.js"></script>' },
  });
  console.log(report(`WebKitGTK ${version} (bench/crypto_host.cpp)`, figures));
}
