// Benchmark of the encryption core, in Node and in Debian's Chromium:
// password derivation time, messages per second through the module against
// bare WebCrypto AES-GCM on the same payloads, and a 10 MiB attachment.
// Prints figures; asserts nothing.
//   node bench/crypto.mjs [--node-only] [--messages N]
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import * as Q from '../dist/crypto.js';
import { runBench } from './crypto-core.mjs';

const args = process.argv.slice(2);
const at = args.indexOf('--messages');
const options = at >= 0 ? { messages: Number(args[at + 1]) } : {};

function print(where, rows) {
  console.log(`\n${where}`);
  for (const [label, figure] of rows) console.log(`  ${label.padEnd(52)} ${figure}`);
}

print(`Node ${process.version}`, await runBench(Q, options));

if (!args.includes('--node-only')) {
  const { launchBrowser } = await import('../tests/support/chromium.mjs');
  const { startPageServer } = await import('../tests/support/page-server.mjs');
  const core = await readFile(fileURLToPath(new URL('./crypto-core.mjs', import.meta.url)), 'utf8');
  const server = await startPageServer({
    extra: {
      '/bench/index.html': { body: '<!doctype html><meta charset="utf-8"><title>bench</title><script type="module" src="/bench/run.js"></script>', type: 'text/html' },
      '/bench/core.js': { body: core, type: 'text/javascript' },
      '/bench/run.js': {
        body: "import * as Q from '/crypto.js'; import { runBench } from '/bench/core.js'; window.bench = (o) => runBench(Q, o);",
        type: 'text/javascript',
      },
      '/favicon.ico': { body: '', type: 'image/x-icon' },
    },
  });
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage();
    await page.goto(`${server.url}/bench/index.html`);
    await page.waitForFunction(() => window.bench);
    print(`Chromium ${browser.version()}`, await page.evaluate((o) => window.bench(o), options));
  } finally {
    await browser.close();
    await server.close();
  }
}
