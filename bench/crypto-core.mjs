// The measurements of the encryption-core benchmark. Runs unchanged in Node
// and in a browser page: it only needs the module `Q` and WebCrypto.
// Returns a list of [label, figure] rows.

const subtle = globalThis.crypto.subtle;
const now = () => performance.now();

function randomBytes(n) {
  const out = new Uint8Array(n);
  for (let i = 0; i < n; i += 65536) globalThis.crypto.getRandomValues(out.subarray(i, i + 65536));
  return out;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

export async function runBench(Q, { messages = 2000, fileBytes = 10 * 1024 * 1024, kdfRuns = 3 } = {}) {
  const rows = [];

  // Password derivation: what the sign-in waits for.
  const kdf = [];
  for (let i = 0; i < kdfRuns; i++) {
    const salt = Q.newSalt();
    const t = now();
    await Q.fromPassword('correct horse battery staple', salt);
    kdf.push(now() - t);
  }
  rows.push([`fromPassword (${Q.KDF_ITERATIONS} iterations, median of ${kdfRuns})`, `${median(kdf).toFixed(0)} ms`]);

  // Messages through the module against bare AES-GCM on the same bytes.
  const raw = Q.newChannelKey();
  const key = await Q.importKey(raw);
  const keyId = await Q.keyIdFor(raw);
  const binding = { channelId: 12, userId: 34 };
  const aad = new TextEncoder().encode(`${Q.MESSAGE_LABEL} 12:34`);
  for (const [name, length] of [['short', 60], ['long', 4000]]) {
    const payloads = Array.from({ length: messages }, (_, i) => ({ t: `${i} `.padEnd(length, 'é'), r: null }));

    let t = now();
    const bodies = [];
    for (const p of payloads) bodies.push(await Q.encryptMessage(key, keyId, p, binding));
    const modEnc = now() - t;
    t = now();
    for (const b of bodies) await Q.decryptMessage(key, b, binding);
    const modDec = now() - t;

    const plain = payloads.map((p) => new TextEncoder().encode(JSON.stringify(p)));
    t = now();
    const sealed = [];
    for (const pt of plain) {
      const iv = globalThis.crypto.getRandomValues(new Uint8Array(12));
      sealed.push([iv, await subtle.encrypt({ name: 'AES-GCM', iv, additionalData: aad }, key, pt)]);
    }
    const rawEnc = now() - t;
    t = now();
    for (const [iv, ct] of sealed) await subtle.decrypt({ name: 'AES-GCM', iv, additionalData: aad }, key, ct);
    const rawDec = now() - t;

    const rate = (ms) => Math.round((messages * 1000) / ms);
    rows.push([`messages ${name} (${length} chars) encrypt`, `${rate(modEnc)}/s module, ${rate(rawEnc)}/s raw AES-GCM, module/raw time ${(modEnc / rawEnc).toFixed(2)}`]);
    rows.push([`messages ${name} (${length} chars) decrypt`, `${rate(modDec)}/s module, ${rate(rawDec)}/s raw AES-GCM, module/raw time ${(modDec / rawDec).toFixed(2)}`]);
  }

  // A whole attachment, in memory, in one piece.
  const file = randomBytes(fileBytes);
  const mib = fileBytes / (1024 * 1024);
  let t = now();
  const sf = await Q.encryptFile(file);
  const fEnc = now() - t;
  t = now();
  await Q.decryptFile(sf.data, sf.k, sf.iv);
  const fDec = now() - t;
  rows.push([`file ${mib} MiB encrypt`, `${fEnc.toFixed(0)} ms (${(mib / (fEnc / 1000)).toFixed(0)} MiB/s)`]);
  rows.push([`file ${mib} MiB decrypt`, `${fDec.toFixed(0)} ms (${(mib / (fDec / 1000)).toFixed(0)} MiB/s)`]);
  return rows;
}
