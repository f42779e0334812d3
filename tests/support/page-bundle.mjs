// Bundles a test entry, given as source text that imports the client from
// page/, the way the build bundles the client: one ES module, with the two
// files the page server serves by path (/config.js, /crypto.js) left out.
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

const ROOT = fileURLToPath(new URL('../..', import.meta.url));

/**
 * @param {string} contents the entry's source
 * @param {string} sourcefile the name it has in error messages
 * @returns {Promise<string>} the bundled script
 */
export async function bundleEntry(contents, sourcefile) {
  const out = await build({
    stdin: { contents, resolveDir: ROOT, sourcefile },
    bundle: true, format: 'esm', write: false, logLevel: 'warning',
    external: ['/config.js', '/crypto.js'],
  });
  return out.outputFiles[0].text;
}
