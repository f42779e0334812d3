// Loads the key and message-check sections of the page in Node, with the
// rest of the page replaced by small fakes: an in-memory vault, a link that
// records what it sends, and hooks that count redraws. Each call gives a
// fresh copy of the modules (fresh state).
import { build } from 'esbuild';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '../..');

const FAKES = {
  'vault.js': `
    const fx = globalThis.__fx;
    export const K = fx.K;
    export const vault = {
      async get(k) { return fx.store.has(k) ? structuredClone(fx.store.get(k)) : undefined; },
      async put(k, v) { fx.puts.push(k); fx.store.set(k, k === 'trust' ? structuredClone(v) : v); },
    };
    export async function trustOf(owner) {
      const t = await vault.get('trust');
      return t && t.owner === owner ? t : { owner, pins: {}, verified: {} };
    }`,
  'state.js': `
    const fx = globalThis.__fx;
    export const S = fx.S;
    export const userOf = (id) => S.users.get(id) || { id, username: 'Ancien membre', removed: true, publicKey: null };
    export function peerOf(room) {
      const me = S.me ? S.me.id : null;
      const other = (room.members || []).find((id) => id !== me);
      return other === undefined ? me : other;
    }`,
  'session.js': `
    const fx = globalThis.__fx;
    // One login per count of the fake: a sign-in or a logout moves it on.
    const logins = new Map();
    export function current() {
      const gen = fx.generation;
      if (!logins.has(gen)) logins.set(gen, { alive: () => fx.generation === gen });
      return logins.get(gen);
    }`,
  'link.js': `
    const fx = globalThis.__fx;
    export function send(frame) {
      if (!fx.S.connected || !fx.linkUp) { fx.refused.push(frame); return false; }
      fx.sent.push(JSON.parse(JSON.stringify(frame)));
      if (fx.onSend) fx.onSend(frame);
      return true;
    }`,
  'toast.js': `
    const fx = globalThis.__fx;
    export const toast = (t) => fx.toasts.push(t);`,
  'dom.js': `
    const fx = globalThis.__fx;
    export const $ = (id) => fx.els[id] || null;`,
  'dialogs.js': `
    const fx = globalThis.__fx;
    export async function confirmBox(text, ok) { fx.dialogs.push([text, ok]); return true; }`,
};

export async function loadKeys() {
  const fx = {
    K: { userId: null, pub: null, priv: null, keys: new Map(), wrapped: new Map() },
    S: {
      me: null, users: new Map(), channels: new Map(), current: null, box: new Map(),
      pending: new Map(), connected: true,
    },
    els: {}, store: new Map(), puts: [], sent: [], refused: [], toasts: [], dialogs: [], redraws: 0, linkUp: true,
    generation: 0, onSend: null,
  };
  globalThis.__fx = fx;
  const dir = mkdtempSync(join(tmpdir(), 'ostrel-keys-'));
  const out = join(dir, 'keys.mjs');
  try {
    await build({
      stdin: {
        // The crypto side of the page, with the features that show what it
        // reports (toasts, dialogs, the composer's text) installed on the
        // real events bus; redraws of the open room are counted.
        contents: `export * from './page/crypto/keys.js'; export * from './page/crypto/open.js';
          export * from './page/crypto/sendqueue.js'; export * from './page/crypto/pins.js';
          export { renderVerifyButton, openVerify, setVerified } from './page/features/verify/verify.js';
          import * as events from './page/core/events.js';
          import { install as verify } from './page/features/verify/index.js';
          import { install as sending } from './page/features/sending/index.js';
          import { giveBackText } from './page/features/composer/give-back.js';
          import { S } from './page/core/state.js';
          const ctx = { events, link: { on() {} } };
          verify(ctx);
          sending(ctx);
          // the composer's part of a failed send, without its page
          events.on('send:failed', (d) => giveBackText(globalThis.document.getElementById('input'), d.pending, S));
          events.on('room:redraw', () => { globalThis.__fx.redraws += 1; });`,
        resolveDir: root,
      },
      outfile: out,
      bundle: true,
      format: 'esm',
      platform: 'neutral',
      logLevel: 'error',
      plugins: [{
        name: 'fakes',
        setup(b) {
          b.onResolve({ filter: /^\/crypto\.js$/ }, () => ({ path: join(root, 'dist/crypto.js') }));
          b.onResolve({ filter: /^(\.\.?\/)+([a-z]+\/)*[a-z]+\.js$/ }, (a) => {
            const name = a.path.split('/').pop();
            return FAKES[name] ? { path: name, namespace: 'fake' } : undefined;
          });
          b.onLoad({ filter: /.*/, namespace: 'fake' }, (a) => ({ contents: FAKES[a.path], loader: 'js' }));
        },
      }],
    });
    const mod = await import(pathToFileURL(out).href);
    return { ...mod, fx };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// A logout as the vault does it: the identity count moves on, the keys go
// from memory and every record but the trust record from the device.
export function logOut(fx) {
  fx.generation += 1;
  fx.K.userId = null;
  fx.K.pub = null;
  fx.K.priv = null;
  fx.K.keys.clear();
  fx.K.wrapped.clear();
  for (const k of [...fx.store.keys()]) if (k !== 'trust') fx.store.delete(k);
}

// A member with a fresh identity: id, public key text and private key.
export async function member(crypto, id, name = `m${id}`) {
  const pair = await globalThis.crypto.subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, false, ['deriveBits']);
  const raw = new Uint8Array(await globalThis.crypto.subtle.exportKey('raw', pair.publicKey));
  return { id, username: name, publicKey: crypto.b64(raw), priv: pair.privateKey, removed: false };
}

// Makes `me` the signed-in member of the fake page, with these others known.
export function signIn(fx, me, others = []) {
  fx.generation += 1;
  fx.K.userId = me.id;
  fx.K.pub = me.publicKey;
  fx.K.priv = me.priv;
  fx.S.me = { id: me.id, username: me.username, publicKey: me.publicKey };
  for (const u of [me, ...others]) {
    fx.S.users.set(u.id, { id: u.id, username: u.username, publicKey: u.publicKey, removed: !!u.removed });
  }
}
