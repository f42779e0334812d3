// The device key vault in Chromium: a test page loads the encryption core
// (/crypto.js) and a bundle of the vault section, under the page's security
// policy, and each test drives them through page.evaluate.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { build } from 'esbuild';
import { fileURLToPath } from 'node:url';
import { launchDevice, launchBrowser, watchProblems } from '../support/chromium.mjs';
import { startPageServer } from '../support/page-server.mjs';

const VAULT = fileURLToPath(new URL('../../page/crypto/vault.js', import.meta.url));

const HTML = '<!doctype html><meta charset="utf-8"><title>vault</title><script type="module" src="/t/harness.js"></script>';
const HARNESS = `
import * as Q from '/crypto.js';
import * as V from '/t/vault.js';
// Every record key of the store, straight from IndexedDB.
async function storeKeys() {
  return V.vault.run('readonly', (s) => s.getAllKeys());
}
async function record(key) {
  return V.vault.run('readonly', (s) => s.get(key));
}
// Opens a new identity under a password, as the sign-in does.
async function identity(password = 'pw') {
  const { lock } = await Q.fromPassword(password, Q.newSalt());
  return Q.newIdentity(lock);
}
Object.assign(window, { Q, V, storeKeys, record, identity });
`;

let server;
let browser;

before(async () => {
  const bundle = await build({ entryPoints: [VAULT], bundle: true, format: 'esm', write: false, external: ['/config.js', '/crypto.js'], logLevel: 'warning' });
  server = await startPageServer({
    extra: {
      '/t/index.html': { body: HTML, type: 'text/html' },
      '/t/harness.js': { body: HARNESS, type: 'text/javascript' },
      '/t/vault.js': { body: bundle.outputFiles[0].text, type: 'text/javascript' },
    },
  });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function openPage(page) {
  const problems = watchProblems(page);
  await page.goto(`${server.url}/t/index.html`);
  await page.waitForFunction(() => window.V && window.Q);
  return problems;
}

// A fresh device (its own storage) for one test.
async function freshPage() {
  const context = await browser.newContext();
  const page = await context.newPage();
  const problems = await openPage(page);
  return { page, problems, close: () => context.close() };
}

describe('device key vault', () => {
  test('a kept identity reopens after a reload without the password and cannot be exported', async () => {
    const device = await launchDevice();
    try {
      const { page } = device;
      const problems = await openPage(page);
      const publicKey = await page.evaluate(async () => {
        await V.vault.put('trust', { owner: 1, pins: { 2: 'B-old' }, verified: {} });
        await V.vault.put('ch:3:abc', 'stale room key');
        await V.vault.put('directory', { users: {}, channels: {} });
        const id = await identity();
        V.K.keys.set('3:abc', 'held');
        await V.keepIdentity(1, id.publicKey, id.priv);
        return id.publicKey;
      });
      assert.deepEqual(await page.evaluate(() => ({ keys: V.K.keys.size, userId: V.K.userId })), { keys: 0, userId: 1 });
      assert.deepEqual((await page.evaluate(() => storeKeys())).sort(), ['identity', 'trust']);

      await page.reload();
      await page.waitForFunction(() => window.V);
      const after = await page.evaluate(async (publicKey) => {
        const before = { userId: V.K.userId, priv: V.K.priv };
        const ok = await V.restoreIdentity({ id: 1, publicKey });
        // The reopened private key still opens what is sealed for the public key.
        const raw = Q.newChannelKey();
        const binding = { channelId: 3, keyId: await Q.keyIdFor(raw), userId: 1 };
        const back = await Q.unwrapKeyRaw(await Q.wrapKey(raw, publicKey, binding), V.K.priv, binding);
        let exported = 'exported';
        try { await crypto.subtle.exportKey('pkcs8', V.K.priv); } catch { exported = 'refused'; }
        const stored = await record('identity');
        return {
          before, ok, same: Q.b64(back) === Q.b64(raw), exported,
          extractable: V.K.priv.extractable, storedExtractable: stored.priv.extractable, pub: V.K.pub === publicKey,
        };
      }, publicKey);
      assert.deepEqual(after, {
        before: { userId: null, priv: null }, ok: true, same: true, exported: 'refused',
        extractable: false, storedExtractable: false, pub: true,
      });
      assert.deepEqual(problems, []);
    } finally {
      await device.close();
    }
  });

  test('restoreIdentity matches account and public key, and keeps room keys only for the same account', async () => {
    const { page, problems, close } = await freshPage();
    try {
      const r = await page.evaluate(async () => {
        const a = await identity('a');
        const b = await identity('b');
        await V.keepIdentity(1, a.publicKey, a.priv);
        V.K.keys.set('3:k', 'key');
        V.K.wrapped.set('3:k', 'env');
        const out = {};
        // Forces a read of the vault while account 1's room keys are in memory.
        const reset = () => { V.K.priv = null; };
        reset();
        out.otherKey = await V.restoreIdentity({ id: 1, publicKey: b.publicKey });
        out.noKey = await V.restoreIdentity({ id: 1, publicKey: null });
        out.otherUser = await V.restoreIdentity({ id: 2, publicKey: a.publicKey });
        out.none = await V.restoreIdentity(null);
        out.sameUser = await V.restoreIdentity({ id: 1, publicKey: a.publicKey });
        out.keysKept = V.K.keys.size;
        // Open in memory: no storage read at all, even with the record gone.
        await V.vault.run('readwrite', (s) => s.delete('identity'));
        out.fromMemory = await V.restoreIdentity({ id: 1, publicKey: a.publicKey });
        // The device now holds another account's identity.
        await V.vault.put('identity', { userId: 2, pub: b.publicKey, priv: b.priv });
        out.otherAccount = await V.restoreIdentity({ id: 2, publicKey: b.publicKey });
        out.keysAfterSwitch = V.K.keys.size + V.K.wrapped.size;
        out.userId = V.K.userId;
        await V.vault.run('readwrite', (s) => s.put({ userId: 2, pub: b.publicKey }, 'identity'));
        reset();
        out.noPriv = await V.restoreIdentity({ id: 2, publicKey: b.publicKey });
        return out;
      });
      assert.deepEqual(r, {
        otherKey: false, noKey: false, otherUser: false, none: false, sameUser: true, keysKept: 1,
        fromMemory: true, otherAccount: true, keysAfterSwitch: 0, userId: 2, noPriv: false,
      });
      assert.deepEqual(problems, []);
    } finally {
      await close();
    }
  });

  test('forgetKeys leaves only the trust record, one transaction each, even when two run together', async () => {
    const { page, problems, close } = await freshPage();
    try {
      const r = await page.evaluate(async () => {
        localStorage.setItem('ostrel-session', 'tok');
        localStorage.setItem('ostrel.theme', 'dark');
        const id = await identity();
        const trust = { owner: 1, pins: { 2: 'B-two' }, verified: { 2: 'B-two' } };
        await V.vault.put('trust', trust);
        await V.keepIdentity(1, id.publicKey, id.priv);
        await V.vault.put('ch:3:k', 'room key');
        await V.vault.put('directory', { users: { 1: 'ana' }, channels: {} });
        V.K.keys.set('3:k', 'key');
        V.K.wrapped.set('3:k', 'env');
        const modes = [];
        const real = IDBDatabase.prototype.transaction;
        IDBDatabase.prototype.transaction = function (...args) { modes.push(args[1]); return real.apply(this, args); };
        const first = V.forgetKeys();
        // K changes before storage is awaited.
        const sync = { userId: V.K.userId, pub: V.K.pub, priv: V.K.priv, keys: V.K.keys.size, wrapped: V.K.wrapped.size };
        await Promise.all([first, V.forgetKeys(), V.clearVaultKeepingTrust()]);
        IDBDatabase.prototype.transaction = real;
        return {
          sync, modes, keys: await storeKeys(), trust: await record('trust'),
          token: localStorage.getItem('ostrel-session'), pref: localStorage.getItem('ostrel.theme'),
        };
      });
      assert.deepEqual(r.sync, { userId: null, pub: null, priv: null, keys: 0, wrapped: 0 });
      assert.deepEqual(r.modes, ['readwrite', 'readwrite', 'readwrite']);
      assert.deepEqual(r.keys, ['trust']);
      assert.deepEqual(r.trust, { owner: 1, pins: { 2: 'B-two' }, verified: { 2: 'B-two' } });
      assert.equal(r.token, null);
      assert.equal(r.pref, 'dark');

      // Without a trust record, nothing is left at all.
      const empty = await page.evaluate(async () => {
        await V.vault.run('readwrite', (s) => s.clear());
        await V.vault.put('identity', { userId: 1 });
        await Promise.all([V.forgetKeys(), V.forgetKeys()]);
        return storeKeys();
      });
      assert.deepEqual(empty, []);
      assert.deepEqual(problems, []);
    } finally {
      await close();
    }
  });

  test('run settles with its transaction, not with the request it returned', async () => {
    const { page, problems, close } = await freshPage();
    try {
      const r = await page.evaluate(async () => {
        await V.vault.put('directory', { users: { 1: 'ana' } });
        const out = {};
        // The returned read succeeds, then a later request of the same
        // transaction fails: the whole operation fails and writes nothing.
        try {
          out.value = await V.vault.run('readwrite', (s) => {
            const read = s.get('directory');
            read.onsuccess = () => { s.put('written', 'x'); s.add('other', 'directory'); };
            return read;
          });
        } catch (e) {
          out.failed = e.name;
        }
        out.keys = await storeKeys();
        // A successful one yields its request's result once committed.
        out.ok = await V.vault.run('readwrite', (s) => s.put('v', 'y'));
        out.keysAfter = (await storeKeys()).sort();
        return out;
      });
      assert.deepEqual(r, { failed: 'ConstraintError', keys: ['directory'], ok: 'y', keysAfter: ['directory', 'y'] });
      assert.deepEqual(problems, []);
    } finally {
      await close();
    }
  });

  test('a logout while an identity is being kept or reopened wins, in memory and on the device', async () => {
    const { page, problems, close } = await freshPage();
    try {
      const r = await page.evaluate(async () => {
        const a = await identity('a');
        const b = await identity('b');
        const state = () => ({ userId: V.K.userId, priv: !!V.K.priv });
        const out = {};
        // Logout right after a login started keeping its identity.
        await V.vault.put('trust', { owner: 1, pins: {}, verified: {} });
        const keeping = V.keepIdentity(1, a.publicKey, a.priv);
        await V.forgetKeys();
        await keeping;
        out.afterKeep = { k: state(), stored: (await storeKeys()).sort() };
        // Logout while the boot reopens the identity from the device.
        await V.vault.put('identity', { userId: 1, pub: a.publicKey, priv: a.priv });
        const restoring = V.restoreIdentity({ id: 1, publicKey: a.publicKey });
        await V.forgetKeys();
        out.afterRestore = { ok: await restoring, k: state() };
        // Another identity kept while the old one is being reopened stays open.
        await V.vault.put('identity', { userId: 1, pub: a.publicKey, priv: a.priv });
        V.K.priv = null; // nothing open in memory: the vault is read
        const reopening = V.restoreIdentity({ id: 1, publicKey: a.publicKey });
        const kept = V.keepIdentity(1, b.publicKey, b.priv);
        out.reopened = await reopening;
        await kept;
        out.open = V.K.pub === b.publicKey && V.K.priv === b.priv;
        out.stored = (await record('identity')).pub === b.publicKey;
        // Two logins in a row: the later identity is the one kept.
        const first = V.keepIdentity(1, a.publicKey, a.priv);
        const second = V.keepIdentity(2, b.publicKey, b.priv);
        await Promise.all([first, second]);
        out.last = { userId: (await record('identity')).userId, k: V.K.userId, stored: (await storeKeys()).sort() };
        return out;
      });
      assert.deepEqual(r, {
        afterKeep: { k: { userId: null, priv: false }, stored: ['trust'] },
        afterRestore: { ok: false, k: { userId: null, priv: false } },
        reopened: false,
        open: true,
        stored: true,
        last: { userId: 2, k: 2, stored: ['identity', 'trust'] },
      });
      assert.deepEqual(problems, []);
    } finally {
      await close();
    }
  });

  test('the trust record belongs to its owner; a failed read is never written back', async () => {
    const { page, problems, close } = await freshPage();
    try {
      const r = await page.evaluate(async () => {
        const out = {};
        out.none = await V.trustOf(1);
        out.noneStored = await storeKeys();
        const mine = await V.trustOf(1);
        mine.pins[2] = 'B-two';
        mine.verified[2] = 'B-two';
        await V.vault.put('trust', mine);
        out.same = await V.trustOf(1);
        // Logging out and back in keeps it.
        await V.forgetKeys();
        out.afterLogout = await V.trustOf(1);
        // Another account starts afresh; its first write replaces the record.
        const other = await V.trustOf(5);
        out.other = structuredClone(other);
        other.pins[1] = 'B-one';
        await V.vault.put('trust', other);
        out.stored = await record('trust');
        out.firstAgain = await V.trustOf(1);
        // A read that fails yields a working record that is never stored.
        const realGet = IDBObjectStore.prototype.get;
        IDBObjectStore.prototype.get = function () { throw new DOMException('boom', 'UnknownError'); };
        const unread = await V.trustOf(5);
        IDBObjectStore.prototype.get = realGet;
        out.unread = structuredClone(unread);
        out.flagged = V.trustUnread(unread);
        out.flaggedStored = V.trustUnread(out.stored);
        unread.pins[9] = 'B-nine';
        await V.vault.put('trust', unread);
        out.kept = await record('trust');
        out.getFails = await (async () => {
          IDBObjectStore.prototype.get = function () { throw new DOMException('boom', 'UnknownError'); };
          try { return await V.vault.get('identity'); } finally { IDBObjectStore.prototype.get = realGet; }
        })();
        out.absent = await V.vault.get('identity');
        return out;
      });
      const fresh = (owner) => ({ owner, pins: {}, verified: {} });
      assert.deepEqual(r.none, fresh(1));
      assert.deepEqual(r.noneStored, []);
      assert.deepEqual(r.same, { owner: 1, pins: { 2: 'B-two' }, verified: { 2: 'B-two' } });
      assert.deepEqual(r.afterLogout, r.same);
      assert.deepEqual(r.other, fresh(5));
      assert.deepEqual(r.stored, { owner: 5, pins: { 1: 'B-one' }, verified: {} });
      assert.deepEqual(r.firstAgain, fresh(1));
      assert.deepEqual(r.unread, fresh(5));
      assert.equal(r.flagged, true);
      assert.equal(r.flaggedStored, false);
      assert.deepEqual(r.kept, r.stored);
      assert.equal(r.getFails, null);
      assert.equal(r.absent, undefined);
      assert.deepEqual(problems, []);
    } finally {
      await close();
    }
  });

  test('a vault that cannot open leaves the keys in memory working, without retrying', async () => {
    const { page, problems, close } = await freshPage();
    try {
      const r = await page.evaluate(async () => {
        // A database of a later version on this device: opening version 1 fails.
        await new Promise((resolve, reject) => {
          const req = indexedDB.open('ostrel-keys', 2);
          req.onsuccess = () => { req.result.close(); resolve(); };
          req.onerror = () => reject(req.error);
        });
        let opens = 0;
        const realOpen = IDBFactory.prototype.open;
        IDBFactory.prototype.open = function (...args) { opens++; return realOpen.apply(this, args); };
        const id = await identity();
        const out = {};
        await V.keepIdentity(1, id.publicKey, id.priv);
        out.k = { userId: V.K.userId, pub: V.K.pub === id.publicKey, priv: !!V.K.priv };
        out.restore = await V.restoreIdentity({ id: 1, publicKey: id.publicKey });
        out.get = await V.vault.get('identity');
        out.trust = await V.trustOf(1);
        await V.vault.put('trust', out.trust);
        let runFailed = false;
        try { await V.vault.run('readonly', (s) => s.get('x')); } catch { runFailed = true; }
        out.runFailed = runFailed;
        await V.forgetKeys();
        out.after = V.K.userId;
        out.opens = opens;
        return out;
      });
      assert.deepEqual(r, {
        k: { userId: 1, pub: true, priv: true }, restore: true, get: null,
        trust: { owner: 1, pins: {}, verified: {} }, runFailed: true, after: null, opens: 1,
      });
      assert.deepEqual(problems, []);
      // After a reload the identity is not found: the password is asked again.
      await page.reload();
      await page.waitForFunction(() => window.V);
      assert.equal(await page.evaluate(() => V.restoreIdentity({ id: 1, publicKey: 'B' })), false);
    } finally {
      await close();
    }
  });
});
