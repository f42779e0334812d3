// Bundles a test entry, given as source text that imports the client from
// page/, the way the build bundles the client: one ES module, with the two
// files the page server serves by path (/config.js, /crypto.js) left out.
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

const ROOT = fileURLToPath(new URL('../..', import.meta.url));

/**
 * @param {string} contents the entry's source
 * @param {string} sourcefile the name it has in error messages
 * @param {import('esbuild').BuildOptions} [more] further build options
 *   (a test build's own plugins, a target)
 * @returns {Promise<string>} the bundled script
 */
export async function bundleEntry(contents, sourcefile, more = {}) {
  const out = await build({
    stdin: { contents, resolveDir: ROOT, sourcefile },
    bundle: true, format: 'esm', write: false, logLevel: 'warning',
    external: ['/config.js', '/crypto.js'],
    ...more,
  });
  return out.outputFiles[0].text;
}

// Entry code for tests that make a member's identity in the page, with no
// password rounds: newPair() makes a key pair and gives its public key,
// adopt() keeps it as the account's identity with the login token (the test
// makes the account). The entry imports keepIdentity and keepSession.
export const PAGE_IDENTITY = `
let pair = null;
async function newPair() {
  pair = await crypto.subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, false, ['deriveBits']);
  const raw = new Uint8Array(await crypto.subtle.exportKey('raw', pair.publicKey));
  const Q = await import('/crypto.js');
  return Q.b64(raw);
}
async function adopt(userId, pub, token) {
  await keepIdentity(userId, pub, pair.privateKey);
  keepSession(token);
}
`;

/**
 * The test's side of PAGE_IDENTITY: once the page (test entry exposed as
 * window[via]) shows the sign-in form, makes the key pair in the page, the
 * account on the test server with that public key and a login token, and
 * keeps them in the page. The page signs in when next loaded.
 * @param {import('playwright-core').Page} page
 * @param {any} srv the test server's state (startServer().srv)
 * @param {string} username
 * @param {{ via?: string, account?: object }} [options] `account`: further
 *   fields of the account (isAdmin)
 * @returns {Promise<{ id: string, publicKey: string, token: string }>}
 */
export async function adoptPageIdentity(page, srv, username, { via = '__t', account = {} } = {}) {
  await page.waitForFunction((v) => window[v] && !document.getElementById('auth').hidden, via);
  const publicKey = await page.evaluate((v) => window[v].newPair(), via);
  const acc = srv.addAccount({ username, publicKey, privateKey: 'page', ...account });
  const token = srv.issueToken(acc.id);
  await page.evaluate(([v, id, p, t]) => window[v].adopt(id, p, t), [via, acc.id, publicKey, token]);
  return { id: acc.id, publicKey, token };
}
