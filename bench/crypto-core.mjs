// The measurements of the encryption-core benchmark. Runs unchanged in Node,
// in Chromium and in the web view: it needs only the module `Q` and WebCrypto.
//
// Every case times the module against "raw" code that does the same work the
// data format needs, written the plain way with WebCrypto: JSON and UTF-8 of
// the payload, associated data from the binding, AES-GCM, base64url of the
// vector and the ciphertext (the platform's own coder where it has one, else
// btoa/atob). Rounds alternate which side goes first; the first round is a
// warm-up and is dropped. Returns plain data; the caller prints it.

const subtle = globalThis.crypto.subtle;
const now = () => performance.now();
const enc = new TextEncoder();
const dec = new TextDecoder();
const nativeCoder = typeof Uint8Array.prototype.toBase64 === 'function' && typeof Uint8Array.fromBase64 === 'function';

// Straightforward base64url, as an application would write it.
const rawB64 = nativeCoder
  ? (bytes) => bytes.toBase64({ alphabet: 'base64url', omitPadding: true })
  : (bytes) => {
    let bin = '';
    for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(bin).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  };
const rawUnb64 = nativeCoder
  ? (text) => Uint8Array.fromBase64(text, { alphabet: 'base64url' })
  : (text) => {
    const bin = atob(text.replace(/-/g, '+').replace(/_/g, '/'));
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  };

function randomBytes(n) {
  const out = new Uint8Array(n);
  for (let i = 0; i < n; i += 65536) globalThis.crypto.getRandomValues(out.subarray(i, i + 65536));
  return out;
}

// Median, minimum and maximum of a list of times.
export function summary(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const mid = s.length >> 1;
  return { median: s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2, min: s[0], max: s.at(-1), n: s.length };
}

// Runs `sides` (module and raw: async functions returning ms) for rounds+1
// rounds, alternating the order, and drops the first round.
async function rounds(sides, count) {
  const names = Object.keys(sides);
  const times = Object.fromEntries(names.map((n) => [n, []]));
  for (let r = 0; r <= count; r++) {
    const order = r % 2 ? [...names].reverse() : names;
    for (const n of order) {
      const ms = await sides[n]();
      if (r > 0) times[n].push(ms);
    }
  }
  const out = Object.fromEntries(names.map((n) => [n, summary(times[n])]));
  // The two sides of a round run back to back: the ratio within each round
  // is less sensitive to the machine's load drifting than a ratio of medians.
  out.ratio = summary(times.module.map((m, i) => m / times.raw[i]));
  return out;
}

// A message text of `length` UTF-16 units, French-looking: mostly ASCII
// with accented letters.
function text(i, length) {
  const words = ['élève', 'déjà', 'rendez-vous', 'à', 'demain', 'ça', 'marche', 'très', 'bien', 'merci'];
  let t = `${i}`;
  for (let w = 0; t.length < length; w++) t += ` ${words[(i + w) % words.length]}`;
  return t.slice(0, length);
}

export async function runBench(Q, { messages = 1000, fileBytes = 10 * 1024 * 1024, rounds: count = 7, kdfRuns = 3 } = {}) {
  const out = { coder: nativeCoder ? 'platform toBase64/fromBase64' : 'btoa/atob', cases: [], kdf: null };

  const raw = Q.newChannelKey();
  const key = await Q.importKey(raw);
  const keyId = await Q.keyIdFor(raw);
  const binding = { channelId: 12, userId: 34 };

  for (const [name, length] of [['short', 60], ['4,000-character', 4000]]) {
    const payloads = Array.from({ length: messages }, (_, i) => ({ t: text(i, length), r: null }));
    let modBodies = [];
    let rawBodies = [];
    const encrypt = await rounds({
      module: async () => {
        const t = now();
        const bodies = [];
        for (const p of payloads) bodies.push(await Q.encryptMessage(key, keyId, p, binding));
        const ms = now() - t;
        modBodies = bodies;
        return ms;
      },
      raw: async () => {
        const t = now();
        const bodies = [];
        for (const p of payloads) {
          const additionalData = enc.encode(`${Q.MESSAGE_LABEL} ${binding.channelId}:${binding.userId}`);
          const iv = globalThis.crypto.getRandomValues(new Uint8Array(12));
          const ct = await subtle.encrypt({ name: 'AES-GCM', iv, additionalData }, key, enc.encode(JSON.stringify(p)));
          bodies.push({ k: keyId, iv: rawB64(iv), ct: rawB64(new Uint8Array(ct)) });
        }
        const ms = now() - t;
        rawBodies = bodies;
        return ms;
      },
    }, count);
    const decrypt = await rounds({
      module: async () => {
        const t = now();
        let chars = 0;
        for (const b of modBodies) chars += (await Q.decryptMessage(key, b, binding)).t.length;
        const ms = now() - t;
        if (chars !== messages * length) throw new Error('module decryption gave other texts');
        return ms;
      },
      raw: async () => {
        const t = now();
        let chars = 0;
        for (const b of rawBodies) {
          const additionalData = enc.encode(`${Q.MESSAGE_LABEL} ${binding.channelId}:${binding.userId}`);
          const pt = await subtle.decrypt({ name: 'AES-GCM', iv: rawUnb64(b.iv), additionalData }, key, rawUnb64(b.ct));
          chars += JSON.parse(dec.decode(pt)).t.length;
        }
        const ms = now() - t;
        if (chars !== messages * length) throw new Error('raw decryption gave other texts');
        return ms;
      },
    }, count);
    // The two sides write the same format: each reads the other's bodies.
    await Q.decryptMessage(key, rawBodies[0], binding);
    out.cases.push({ name: `${messages} ${name} messages, encrypt`, ...encrypt });
    out.cases.push({ name: `${messages} ${name} messages, decrypt`, ...decrypt });
  }

  const file = randomBytes(fileBytes);
  const mib = fileBytes / (1024 * 1024);
  let modSealed;
  let rawSealed;
  const fileEncrypt = await rounds({
    module: async () => {
      const t = now();
      modSealed = await Q.encryptFile(file);
      return now() - t;
    },
    raw: async () => {
      const t = now();
      const k = globalThis.crypto.getRandomValues(new Uint8Array(32));
      const iv = globalThis.crypto.getRandomValues(new Uint8Array(12));
      const ck = await subtle.importKey('raw', k, 'AES-GCM', false, ['encrypt']);
      const data = new Uint8Array(await subtle.encrypt({ name: 'AES-GCM', iv }, ck, file));
      rawSealed = { data, k: rawB64(k), iv: rawB64(iv) };
      return now() - t;
    },
  }, count);
  const fileDecrypt = await rounds({
    module: async () => {
      const t = now();
      const back = await Q.decryptFile(modSealed.data, modSealed.k, modSealed.iv);
      const ms = now() - t;
      if (back.length !== fileBytes) throw new Error('module file decryption');
      return ms;
    },
    raw: async () => {
      const t = now();
      const ck = await subtle.importKey('raw', rawUnb64(rawSealed.k), 'AES-GCM', false, ['decrypt']);
      const back = new Uint8Array(await subtle.decrypt({ name: 'AES-GCM', iv: rawUnb64(rawSealed.iv) }, ck, rawSealed.data));
      const ms = now() - t;
      if (back.length !== fileBytes) throw new Error('raw file decryption');
      return ms;
    },
  }, count);
  out.cases.push({ name: `file ${mib} MiB, encrypt`, ...fileEncrypt });
  out.cases.push({ name: `file ${mib} MiB, decrypt`, ...fileDecrypt });

  // Password derivation: what the sign-in waits for (module only).
  if (kdfRuns > 0) {
    const kdf = [];
    for (let i = 0; i < kdfRuns; i++) {
      const salt = Q.newSalt();
      const t = now();
      await Q.fromPassword('correct horse battery staple', salt);
      kdf.push(now() - t);
    }
    out.kdf = { iterations: Q.KDF_ITERATIONS, ...summary(kdf) };
  }
  return out;
}

// Printable lines of a result.
export function report(where, result) {
  const ms = (s) => `${s.median.toFixed(1)} ms (${s.min.toFixed(1)}–${s.max.toFixed(1)})`;
  const lines = [`${where} (raw side base64url: ${result.coder}; medians of ${result.cases[0].module.n} rounds, min–max; module/raw: median of the per-round ratios)`];
  for (const c of result.cases) {
    const r = c.ratio;
    lines.push(`  ${c.name.padEnd(42)} module ${ms(c.module).padEnd(26)} raw ${ms(c.raw).padEnd(26)} module/raw ${r.median.toFixed(2)} (${r.min.toFixed(2)}–${r.max.toFixed(2)})`);
  }
  if (result.kdf) lines.push(`  fromPassword (${result.kdf.iterations} iterations)`.padEnd(45) + `${ms(result.kdf)}`);
  return lines.join('\n');
}
