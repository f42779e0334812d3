// The encryption core's base64url on the platform's own coder
// (Uint8Array.prototype.toBase64 and Uint8Array.fromBase64), in Chromium:
// the module takes it, and it gives the same answers as Node's Buffer and
// as the module's portable coder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { launchBrowser, watchProblems } from '../support/chromium.mjs';
import { startPageServer } from '../support/page-server.mjs';

const HTML = '<!doctype html><meta charset="utf-8"><title>b64</title><script type="module" src="/t/harness.js"></script>';
const HARNESS = "import * as Q from '/crypto.js'; window.Q = Q;";

let server;
let browser;
let page;
let problems;

before(async () => {
  server = await startPageServer({
    extra: {
      '/t/index.html': { body: HTML, type: 'text/html' },
      '/t/harness.js': { body: HARNESS, type: 'text/javascript' },
    },
  });
  browser = await launchBrowser();
  page = await browser.newPage();
  problems = watchProblems(page);
  await page.goto(`${server.url}/t/index.html`);
  await page.waitForFunction(() => window.Q);
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test('the platform coder is there, and agrees with Buffer for lengths 0 to 70', async () => {
  assert.equal(await page.evaluate(() => typeof Uint8Array.prototype.toBase64 === 'function' && typeof Uint8Array.fromBase64 === 'function'), true);
  const cases = Array.from({ length: 71 }, (_, n) => randomBytes(n));
  const got = await page.evaluate((list) => list.map((hex) => {
    const bytes = Uint8Array.from(hex.match(/../g) || [], (h) => parseInt(h, 16));
    const text = window.Q.b64(bytes);
    const back = (t) => Array.from(window.Q.unb64(t), (b) => b.toString(16).padStart(2, '0')).join('');
    const std = btoa(String.fromCharCode(...bytes));
    return { text, portable: window.Q.encodeBase64url(bytes), back: back(text), fromStd: back(std), fromUnpadded: back(std.replace(/=+$/, '')) };
  }), cases.map((b) => b.toString('hex')));
  cases.forEach((bytes, n) => {
    const want = bytes.toString('base64url');
    assert.deepEqual(got[n], { text: want, portable: want, back: bytes.toString('hex'), fromStd: bytes.toString('hex'), fromUnpadded: bytes.toString('hex') }, `length ${n}`);
  });
});

test('the module takes the platform coder where there is one', async () => {
  const calls = await page.evaluate(() => {
    const n = { encode: 0, decode: 0 };
    const toBase64 = Uint8Array.prototype.toBase64;
    const fromBase64 = Uint8Array.fromBase64;
    Uint8Array.prototype.toBase64 = function counted(...args) { n.encode += 1; return toBase64.apply(this, args); };
    Uint8Array.fromBase64 = function counted(...args) { n.decode += 1; return fromBase64.apply(this, args); };
    try {
      const text = window.Q.b64(new Uint8Array([1, 2, 3, 250]));
      window.Q.unb64(text);
      window.Q.unb64('+/+/Pg==');
    } finally {
      Uint8Array.prototype.toBase64 = toBase64;
      Uint8Array.fromBase64 = fromBase64;
    }
    return n;
  });
  assert.ok(calls.encode >= 1, 'b64 goes through toBase64');
  assert.ok(calls.decode >= 2, 'unb64 goes through fromBase64');
});

test('large buffers and views round-trip on both coders', async () => {
  const result = await page.evaluate(() => {
    const big = new Uint8Array(5 * 1024 * 1024 + 1);
    for (let i = 0; i < big.length; i += 65536) crypto.getRandomValues(big.subarray(i, i + 65536));
    const same = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);
    return [big, big.subarray(3, 1024 * 1024 + 5)].map((view) => {
      const text = window.Q.b64(view);
      return [text === window.Q.encodeBase64url(view), same(window.Q.unb64(text), view), same(window.Q.decodeBase64url(text), view)];
    });
  });
  assert.deepEqual(result, [[true, true, true], [true, true, true]]);
});

test('the platform coder refuses what standard base64 refuses', async () => {
  const refused = ['QUJDR', 'QUJD!', 'QQ!A', ' QQ', 'QQ Q', 'Q=Q=', 'QQ===', '=', '==', 'QUJD==', 'QQQ==', 'ab\ncd', 'QQ\t', 'QUJD\nQUJDQQ', 'QQ= =', 'QQ\u00e9A', null];
  const accepted = { '+/+/Pg==': 'fbffbf3e', '+/+/Pg': 'fbffbf3e', '-_-_Pg==': 'fbffbf3e', 'QQ=': '41', 'QR': '41', '': '' };
  const got = await page.evaluate(({ refused, accepted }) => ({
    refused: refused.map((t) => { try { window.Q.unb64(t ?? undefined); return `accepted ${t}`; } catch (e) { return e instanceof Error; } }),
    accepted: Object.keys(accepted).map((t) => Array.from(window.Q.unb64(t), (b) => b.toString(16).padStart(2, '0')).join('')),
  }), { refused, accepted });
  assert.deepEqual(got.refused, refused.map(() => true));
  assert.deepEqual(got.accepted, Object.values(accepted));
  assert.deepEqual(problems, []);
});
