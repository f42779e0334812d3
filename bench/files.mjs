// Benchmark of attachment encryption in Debian's Chromium: a 10 MiB file
// encrypted and decrypted the way the page does it (dist/crypto.js: fresh
// key, one AES-GCM operation, base64url key and vector; reading the file on
// the way out, a local address of the plaintext on the way in) beside bare
// WebCrypto AES-GCM on the same bytes. Prints figures; asserts nothing.
//   node bench/files.mjs [--mib N] [--rounds N]
import { benchInChromium } from './chromium-page.mjs';

const args = process.argv.slice(2);
const opt = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? Number(args[at + 1]) : fallback;
};
const MIB = opt('--mib', 10);
const ROUNDS = opt('--rounds', 9);

// Runs in the page. Rounds alternate between the two sides so that neither
// gets a warmer engine; figures are medians.
const RUN = `
import * as Q from '/crypto.js';
const subtle = crypto.subtle;
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[s.length >> 1]; };
async function time(fn) { const t = performance.now(); await fn(); return performance.now() - t; }
window.bench = async ({ mib, rounds }) => {
  const bytes = new Uint8Array(mib * 1024 * 1024);
  for (let i = 0; i < bytes.length; i += 65536) crypto.getRandomValues(bytes.subarray(i, i + 65536));
  const file = new File([bytes], 'bench.bin', { type: 'application/octet-stream' });
  const t = { rawEnc: [], pageEnc: [], rawDec: [], pageDec: [], upload: [], download: [] };
  for (let r = 0; r < rounds; r++) {
    // bare WebCrypto: key import and one operation each way
    const raw = crypto.getRandomValues(new Uint8Array(32));
    const iv = crypto.getRandomValues(new Uint8Array(12));
    let sealedRaw;
    t.rawEnc.push(await time(async () => {
      const key = await subtle.importKey('raw', raw, 'AES-GCM', false, ['encrypt']);
      sealedRaw = await subtle.encrypt({ name: 'AES-GCM', iv }, key, bytes);
    }));
    t.rawDec.push(await time(async () => {
      const key = await subtle.importKey('raw', raw, 'AES-GCM', false, ['decrypt']);
      await subtle.decrypt({ name: 'AES-GCM', iv }, key, sealedRaw);
    }));
    // the module on the same bytes
    let sealed;
    t.pageEnc.push(await time(async () => { sealed = await Q.encryptFile(bytes); }));
    t.pageDec.push(await time(async () => { await Q.decryptFile(sealed.data, sealed.k, sealed.iv); }));
    // the page's whole paths: reading a chosen file and encrypting it; decrypting
    // a downloaded body into a local address
    t.upload.push(await time(async () => { sealed = await Q.encryptFile(new Uint8Array(await file.arrayBuffer())); }));
    t.download.push(await time(async () => {
      const plain = await Q.decryptFile(new Uint8Array(sealed.data), sealed.k, sealed.iv);
      URL.revokeObjectURL(URL.createObjectURL(new Blob([plain], { type: 'application/octet-stream' })));
    }));
  }
  const m = Object.fromEntries(Object.entries(t).map(([k, v]) => [k, median(v)]));
  // ratios taken round by round, so that a slow moment weighs on both sides
  m.encRatio = median(t.pageEnc.map((x, i) => x / t.rawEnc[i]));
  m.decRatio = median(t.pageDec.map((x, i) => x / t.rawDec[i]));
  return m;
};
`;

const { version, figures: m } = await benchInChromium(RUN, { mib: MIB, rounds: ROUNDS });
const ms = (x) => `${x.toFixed(1)} ms`;
const rate = (x) => `${((MIB / x) * 1000).toFixed(0)} MiB/s`;
const rows = [
  ['encrypt, bare WebCrypto', `${ms(m.rawEnc)}  ${rate(m.rawEnc)}`],
  ['encrypt, encryptFile', `${ms(m.pageEnc)}  ${rate(m.pageEnc)}  ×${m.encRatio.toFixed(2)}`],
  ['decrypt, bare WebCrypto', `${ms(m.rawDec)}  ${rate(m.rawDec)}`],
  ['decrypt, decryptFile', `${ms(m.pageDec)}  ${rate(m.pageDec)}  ×${m.decRatio.toFixed(2)}`],
  ['upload path: read the file + encryptFile', ms(m.upload)],
  ['download path: decryptFile + local address', ms(m.download)],
];
console.log(`\nChromium ${version}, ${MIB} MiB, medians of ${ROUNDS} rounds, ratios per round (target: the module within ×1.1 of bare WebCrypto)`);
for (const [label, figure] of rows) console.log(`  ${label.padEnd(46)} ${figure}`);
