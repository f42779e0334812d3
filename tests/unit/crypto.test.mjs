// Known-answer checks of the encryption core: every expected value is
// computed here with node:crypto from the module's labels, not by the module.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  pbkdf2Sync, hkdfSync, createHash, createCipheriv, createDecipheriv, createPrivateKey,
  createPublicKey, diffieHellman, generateKeyPairSync, randomBytes,
} from 'node:crypto';
import * as Q from '../../dist/crypto.js';

const subtle = globalThis.crypto.subtle;
const isError = (e) => e instanceof Error || e instanceof DOMException;
const refuses = (promise, what) => assert.rejects(promise, isError, what);
const throwsAny = (fn, what) => assert.throws(fn, isError, what);
const u8 = (b) => new Uint8Array(b);
const hex = (b) => Buffer.from(b).toString('hex');
const b64u = (b) => Buffer.from(b).toString('base64url');
// Texts that standard base64 refuses: a length of 4n+1, letters outside the
// alphabet, blanks, misplaced or excess padding, and a non-text argument.
const NOT_BASE64 = ['QUJDR', 'QUJD!', 'QQ!A', ' QQ', 'QQ Q', 'Q=Q=', 'QQ===', '=', '==', 'QUJD==', 'QQQ==', 'ab\ncd', 'QQ\t', 'QUJD\nQUJDQQ', 'QQ= =', undefined];

// Independent password derivation: master secret, then the two HKDF outputs.
function derive(password, salt) {
  const master = pbkdf2Sync(Buffer.from(password.normalize('NFKC'), 'utf8'), Buffer.from(salt, 'base64url'), 600000, 32, 'sha256');
  return {
    auth: b64u(hkdfSync('sha256', master, Buffer.alloc(0), Q.AUTH_LABEL, 32)),
    lock: Buffer.from(hkdfSync('sha256', master, Buffer.alloc(0), Q.LOCK_LABEL, 32)),
  };
}

function gcmOpen(key, iv, ctTag, aad) {
  const d = createDecipheriv(key.length === 32 ? 'aes-256-gcm' : 'aes-128-gcm', key, iv);
  if (aad !== undefined) d.setAAD(Buffer.from(aad));
  d.setAuthTag(ctTag.subarray(ctTag.length - 16));
  return Buffer.concat([d.update(ctTag.subarray(0, ctTag.length - 16)), d.final()]);
}

function gcmSeal(key, iv, pt, aad) {
  const c = createCipheriv('aes-256-gcm', key, iv);
  if (aad !== undefined) c.setAAD(Buffer.from(aad));
  return Buffer.concat([c.update(pt), c.final(), c.getAuthTag()]);
}

const pointToKey = (point) => createPublicKey({
  key: { kty: 'EC', crv: 'P-256', x: b64u(point.subarray(1, 33)), y: b64u(point.subarray(33, 65)) }, format: 'jwk',
});
const keyToPoint = (pub) => {
  const j = pub.export({ format: 'jwk' });
  return Buffer.concat([Buffer.from([4]), Buffer.from(j.x, 'base64url'), Buffer.from(j.y, 'base64url')]);
};

describe('labels', () => {
  test('seven distinct short ASCII labels', () => {
    const labels = [Q.AUTH_LABEL, Q.LOCK_LABEL, Q.IDENTITY_LABEL, Q.KEY_ID_LABEL, Q.ENVELOPE_LABEL, Q.MESSAGE_LABEL, Q.SAFETY_LABEL];
    assert.equal(new Set(labels).size, 7);
    for (const l of labels) assert.match(l, /^[\x21-\x7e]{1,32}$/);
  });

  // Every client reads the others' data only with these exact values: the
  // labels and a few answers computed once with node:crypto must never move.
  test('fixed wire values', async () => {
    assert.deepEqual(
      [Q.AUTH_LABEL, Q.LOCK_LABEL, Q.IDENTITY_LABEL, Q.KEY_ID_LABEL, Q.ENVELOPE_LABEL, Q.MESSAGE_LABEL, Q.SAFETY_LABEL],
      ['ostrel/auth/1', 'ostrel/lock/1', 'ostrel/identity/1', 'ostrel/key-id/1', 'ostrel/envelope/1', 'ostrel/message/1', 'ostrel/safety/1']);
    assert.equal(Q.KDF_ITERATIONS, 600000);
    const salt = 'AAECAwQFBgcICQoLDA0ODw'; // bytes 0..15
    assert.equal((await Q.fromPassword('cafe\u0301 cre\u0300me', salt)).auth, '0yKC4dNxkYheHHLOXwVVwMEAqIfdrq0L3nQGcOrDncg');
    assert.equal(await Q.keyIdFor(u8(Array.from({ length: 32 }, (_, i) => i))), '0JHVUxjP65oTPOZBfuN6Gg');
    // Points of the private scalars 1 and 9. Digest bytes 10..14 are
    // d3 d1 ff b5 af: a 40-bit group with its top bit set, giving "08991".
    const one = 'BGsX0fLhLEJH-Lzm5WOkQPJ3A32BLeszoPShOUXYmMKWT-NC4v4af5uO5-tKfA-eFivOM1drMV7Oy7ZAaDe_UfU';
    const nine = 'BOpo17b-3wtxh4k41R1x-HKeCsuMLG34s9eeikuQlJ7gKidEyXLJ_OeHAUqWSo6gyE1xT-qk3oI_6FoiSk3QSPo';
    assert.equal(await Q.safetyCode(nine, one), '98844 66705 08991 64800 30045 11691');
    assert.equal(await Q.safetyCode(one, nine), '98844 66705 08991 64800 30045 11691');
  });
});

describe('base64url', () => {
  test('lengths, alphabet and no padding', () => {
    for (const [n, chars] of [[0, 0], [1, 2], [2, 3], [3, 4], [12, 16], [16, 22], [32, 43], [65, 87], [125, 167]]) {
      const bytes = u8(randomBytes(n));
      const text = Q.b64(bytes);
      assert.equal(text.length, chars);
      assert.equal(text, b64u(bytes));
      assert.deepEqual(Q.unb64(text), bytes);
    }
    const all = u8(Array.from({ length: 256 }, (_, i) => i));
    assert.equal(Q.b64(all), b64u(all));
    assert.equal(Q.b64(all.buffer), b64u(all));
    assert.equal(Q.b64(all.subarray(250)), b64u(all.subarray(250)));
  });

  test('a large input is encoded like a single pass', () => {
    const big = u8(randomBytes(100000));
    assert.equal(Q.b64(big), b64u(big));
    assert.deepEqual(Q.unb64(Q.b64(big)), big);
  });

  test('decoding accepts padded and standard-alphabet forms', () => {
    const bytes = u8([0xfb, 0xff, 0xbf, 0x3e]);
    const std = Buffer.from(bytes).toString('base64'); // "+/+/Pg=="
    for (const text of [Q.b64(bytes), std, std.replace(/=+$/, ''), Q.b64(bytes) + '==']) {
      assert.deepEqual(Q.unb64(text), bytes, text);
    }
    assert.deepEqual(Q.unb64(''), u8([]));
  });

  test('decoding refuses what is not base64', () => {
    for (const text of NOT_BASE64) throwsAny(() => Q.unb64(text), String(text));
  });

  // The portable coder is what runs where the platform has no base64 of its
  // own (Node 20 here); tests/e2e/crypto-native.test.mjs runs the same checks
  // on the platform's coder in Chromium.
  test('portable coder: every length from 0 to 70 and every byte value', () => {
    for (let n = 0; n <= 70; n++) {
      const bytes = u8(randomBytes(n));
      const text = Q.encodeBase64url(bytes);
      assert.equal(text, b64u(bytes), `length ${n}`);
      assert.deepEqual(Q.decodeBase64url(text), bytes, `length ${n}`);
      assert.deepEqual(Q.decodeBase64url(Buffer.from(bytes).toString('base64')), bytes, `padded, length ${n}`);
    }
    const all = u8(Array.from({ length: 768 }, (_, i) => i & 255));
    assert.equal(Q.encodeBase64url(all), b64u(all));
    assert.deepEqual(Q.decodeBase64url(Buffer.from(all).toString('base64')), all);
    assert.deepEqual(Q.decodeBase64url(b64u(all)), all);
  });

  test('portable coder: large buffers, odd offsets', () => {
    const big = u8(randomBytes(3 * 1024 * 1024 + 2));
    for (const view of [big, big.subarray(1), big.subarray(7, 1024 * 1024 + 8)]) {
      const text = Q.encodeBase64url(view);
      assert.equal(text, b64u(view));
      assert.deepEqual(Q.decodeBase64url(text), view);
    }
  });

  test('portable coder: refusals, and the letters that end a text carry no check bits', () => {
    for (const text of [...NOT_BASE64, 'QQ\u00e9A', 'QQ\u0100A', 'QUJD\u2003', '\uff31\uff31']) {
      throwsAny(() => Q.decodeBase64url(text), JSON.stringify(text));
    }
    // Standard decoders ignore the unused low bits of the last letter.
    assert.deepEqual(Q.decodeBase64url('QR'), u8([0x41]));
    assert.deepEqual(Q.unb64('QR'), u8([0x41]));
  });
});

describe('password-derived keys', () => {
  const salt = Q.newSalt();

  test('auth and lock match an independent derivation; equivalent spellings agree', async () => {
    // [password, a spelling that must give the same keys (or null)]
    const table = [
      ['café crème', 'cafe\u0301 cre\u0300me'],
      ['ｐａｓｓｗｏｒｄ１２', 'password12'],
      ['Ωmega', null],
      ['', null],
    ];
    for (const [pw, same] of table) {
      const want = derive(pw, salt);
      const got = await Q.fromPassword(pw, salt);
      assert.equal(got.auth, want.auth, pw);
      assert.equal(got.auth.length, 43);
      // The lock key is the independent one: what it seals opens with those bytes.
      const iv = u8(randomBytes(12));
      const ct = u8(await subtle.encrypt({ name: 'AES-GCM', iv }, got.lock, u8([1, 2, 3])));
      assert.deepEqual(u8(gcmOpen(want.lock, iv, Buffer.from(ct))), u8([1, 2, 3]));
      await refuses(subtle.exportKey('raw', got.lock));
      assert.equal(got.lock.extractable, false);
      if (same) assert.equal((await Q.fromPassword(same, salt)).auth, want.auth, same);
    }
  });

  test('blanks at the ends count, and the salt matters', async () => {
    const base = (await Q.fromPassword('secret', salt)).auth;
    assert.notEqual((await Q.fromPassword(' secret', salt)).auth, base);
    assert.notEqual((await Q.fromPassword('secret ', salt)).auth, base);
    assert.notEqual((await Q.fromPassword('secret', Q.newSalt())).auth, base);
    assert.equal((await Q.fromPassword('secret', salt)).auth, base);
  });

  test('a missing or malformed salt fails', async () => {
    for (const bad of [undefined, null, '', 'abcde', 'ab!c']) {
      await refuses(Q.fromPassword('secret', bad), String(bad));
    }
  });

  test('newSalt gives 16 fresh bytes', () => {
    const a = Q.newSalt();
    assert.equal(a.length, 22);
    assert.equal(Q.unb64(a).length, 16);
    assert.notEqual(a, Q.newSalt());
  });
});

describe('identity', async () => {
  const salt = Q.newSalt();
  const pw = derive('correct horse', salt);
  const { lock } = await Q.fromPassword('correct horse', salt);
  const id = await Q.newIdentity(lock);

  test('the sealed private key opens independently and matches the public key', () => {
    assert.equal(id.publicKey.length, 87);
    assert.equal(id.publicKey[0], 'B');
    const sealed = Buffer.from(id.privateKey, 'base64url');
    const pkcs8 = gcmOpen(pw.lock, sealed.subarray(0, 12), sealed.subarray(12), Q.IDENTITY_LABEL);
    const priv = createPrivateKey({ key: pkcs8, format: 'der', type: 'pkcs8' });
    assert.equal(hex(keyToPoint(createPublicKey(priv))), hex(Q.unb64(id.publicKey)));
    // Another label does not open it.
    throwsAny(() => gcmOpen(pw.lock, sealed.subarray(0, 12), sealed.subarray(12), Q.LOCK_LABEL));
  });

  test('the usable private key cannot be exported and derives the same secrets', async () => {
    const opened = await Q.openIdentity(lock, id.privateKey);
    for (const k of [id.priv, opened]) {
      assert.equal(k.extractable, false);
      assert.deepEqual(k.usages, ['deriveBits']);
      await refuses(subtle.exportKey('pkcs8', k));
      await refuses(subtle.exportKey('jwk', k));
    }
    const other = generateKeyPairSync('ec', { namedCurve: 'P-256' });
    const otherPub = await subtle.importKey('raw', keyToPoint(other.publicKey), { name: 'ECDH', namedCurve: 'P-256' }, false, []);
    const want = hex(diffieHellman({ privateKey: other.privateKey, publicKey: pointToKey(Q.unb64(id.publicKey)) }));
    assert.equal(hex(await subtle.deriveBits({ name: 'ECDH', public: otherPub }, id.priv, 256)), want);
    assert.equal(hex(await subtle.deriveBits({ name: 'ECDH', public: otherPub }, opened, 256)), want);
  });

  test('opening fails under another password, with a changed byte or a short text', async () => {
    const { lock: wrong } = await Q.fromPassword('correct horse ', salt);
    await refuses(Q.openIdentity(wrong, id.privateKey));
    const bytes = Q.unb64(id.privateKey);
    bytes[40] ^= 1;
    await refuses(Q.openIdentity(lock, Q.b64(bytes)));
    await refuses(Q.openIdentity(lock, Q.b64(u8(27))));
    await refuses(Q.openIdentity(lock, 'not base64!'));
  });
});

describe('room keys and key ids', () => {
  test('key id vector, stability and one-bit change', async () => {
    const raw = Q.newChannelKey();
    assert.equal(raw.length, 32);
    const want = b64u(createHash('sha256').update(Q.KEY_ID_LABEL).update(raw).digest().subarray(0, 16));
    assert.equal(await Q.keyIdFor(raw), want);
    assert.equal(await Q.keyIdFor(raw.slice()), want);
    assert.equal(want.length, 22);
    const flipped = raw.slice();
    flipped[31] ^= 0x80;
    assert.notEqual(await Q.keyIdFor(flipped), want);
  });

  test('importKey accepts exactly 32 bytes and gives a non-extractable key', async () => {
    const key = await Q.importKey(Q.newChannelKey());
    assert.equal(key.extractable, false);
    await refuses(subtle.exportKey('raw', key));
    for (const n of [0, 16, 24, 31, 33, 64]) await refuses(Q.importKey(u8(n)), String(n));
  });
});

describe('key envelopes', async () => {
  // The recipient's identity, known to node as a PKCS#8 key.
  const salt = Q.newSalt();
  const { lock } = await Q.fromPassword('pw', salt);
  const pwl = derive('pw', salt);
  const bob = await Q.newIdentity(lock);
  const sealed = Buffer.from(bob.privateKey, 'base64url');
  const bobNode = createPrivateKey({ key: gcmOpen(pwl.lock, sealed.subarray(0, 12), sealed.subarray(12), Q.IDENTITY_LABEL), format: 'der', type: 'pkcs8' });
  const carol = await Q.newIdentity(lock);
  const raw = Q.newChannelKey();
  const keyId = await Q.keyIdFor(raw);
  const binding = { channelId: 12, keyId, userId: 34 };
  const info = `${Q.ENVELOPE_LABEL} 12:${keyId}:34`;
  const envKey = (secret) => Buffer.from(hkdfSync('sha256', secret, Buffer.alloc(0), info, 32));

  test('made by the module, opened independently', async () => {
    const env = await Q.wrapKey(raw, bob.publicKey, binding);
    assert.equal(env.length, 167);
    const b = Buffer.from(env, 'base64url');
    assert.equal(b.length, 125);
    const secret = diffieHellman({ privateKey: bobNode, publicKey: pointToKey(b.subarray(0, 65)) });
    assert.equal(hex(gcmOpen(envKey(secret), b.subarray(65, 77), b.subarray(77))), hex(raw));
  });

  test('made independently, opened by the module', async () => {
    const eph = generateKeyPairSync('ec', { namedCurve: 'P-256' });
    const secret = diffieHellman({ privateKey: eph.privateKey, publicKey: pointToKey(Q.unb64(bob.publicKey)) });
    const iv = randomBytes(12);
    const env = b64u(Buffer.concat([keyToPoint(eph.publicKey), iv, gcmSeal(envKey(secret), iv, raw)]));
    assert.equal(hex(await Q.unwrapKeyRaw(env, bob.priv, binding)), hex(raw));
  });

  test('two envelopes of one key differ everywhere and both open', async () => {
    const a = Q.unb64(await Q.wrapKey(raw, bob.publicKey, binding));
    const b = Q.unb64(await Q.wrapKey(raw, bob.publicKey, binding));
    for (const [from, to] of [[1, 65], [65, 77], [77, 125]]) assert.notEqual(hex(a.subarray(from, to)), hex(b.subarray(from, to)));
    for (const e of [a, b]) assert.equal(hex(await Q.unwrapKeyRaw(Q.b64(e), bob.priv, binding)), hex(raw));
  });

  test('another binding, another private key or any altered byte is refused', async () => {
    const env = await Q.wrapKey(raw, bob.publicKey, binding);
    const otherId = await Q.keyIdFor(Q.newChannelKey());
    const cases = [
      ['room', env, bob.priv, { ...binding, channelId: 13 }],
      ['key id', env, bob.priv, { ...binding, keyId: otherId }],
      ['recipient', env, bob.priv, { ...binding, userId: 35 }],
      ['private key', env, carol.priv, binding],
      ['truncated', env.slice(0, 120), bob.priv, binding],
      ['not base64', env.slice(0, 166) + '!', bob.priv, binding],
    ];
    for (const offset of [0, 1, 64, 65, 76, 77, 108, 109, 124]) {
      const b = Q.unb64(env);
      b[offset] ^= 0x01;
      cases.push([`byte ${offset}`, Q.b64(b), bob.priv, binding]);
    }
    for (const [name, e, priv, bind] of cases) await refuses(Q.unwrapKeyRaw(e, priv, bind), name);
  });

  test('bindings take integer ids and a 22-character key id only', async () => {
    for (const bad of [{ ...binding, channelId: undefined }, { ...binding, userId: 1.5 }, { ...binding, keyId: 'short' }, { ...binding, channelId: '012' }]) {
      await refuses(Q.wrapKey(raw, bob.publicKey, bad));
    }
    // Decimal text of the same id is the same binding.
    const env = await Q.wrapKey(raw, bob.publicKey, { ...binding, channelId: '12' });
    assert.equal(hex(await Q.unwrapKeyRaw(env, bob.priv, binding)), hex(raw));
  });

  test('a recipient key that is not a P-256 point is refused', async () => {
    const pt = Q.unb64(bob.publicKey);
    const offCurve = pt.slice();
    offCurve[64] ^= 1;
    for (const bad of [Q.b64(pt.subarray(0, 33)), Q.b64(offCurve), 'B' + bob.publicKey.slice(1, 86), '']) {
      await refuses(Q.wrapKey(raw, bad, binding));
    }
  });

  test('a short key inside a valid envelope opens, but is refused as a room key', async () => {
    const short = Q.newChannelKey().subarray(0, 16);
    const env = await Q.wrapKey(short, bob.publicKey, { ...binding, keyId: await Q.keyIdFor(short) });
    const opened = await Q.unwrapKeyRaw(env, bob.priv, { ...binding, keyId: await Q.keyIdFor(short) });
    assert.equal(opened.length, 16);
    await refuses(Q.importKey(opened));
  });
});

describe('messages', async () => {
  const raw = Q.newChannelKey();
  const key = await Q.importKey(raw);
  const keyId = await Q.keyIdFor(raw);
  const aad = (room, author) => `${Q.MESSAGE_LABEL} ${room}:${author}`;
  const payload = { t: 'Salut à tous 👋', r: null, f: { n: 'é.png', s: 3 } };

  test('made by the module, opened independently', async () => {
    const enc = await Q.encryptMessage(key, keyId, payload, { channelId: 5, userId: 7 });
    assert.deepEqual(Object.keys(enc), ['k', 'iv', 'ct']);
    assert.equal(enc.k, keyId);
    assert.equal(enc.iv.length, 16);
    const pt = gcmOpen(Buffer.from(raw), Buffer.from(enc.iv, 'base64url'), Buffer.from(enc.ct, 'base64url'), aad(5, 7));
    assert.deepEqual(JSON.parse(pt.toString('utf8')), payload);
  });

  test('made independently, opened by the module; binding and bytes are checked', async () => {
    const iv = randomBytes(12);
    const ct = gcmSeal(Buffer.from(raw), iv, Buffer.from(JSON.stringify(payload)), aad(5, 7));
    const enc = { k: keyId, iv: b64u(iv), ct: b64u(ct) };
    assert.deepEqual(await Q.decryptMessage(key, enc, { channelId: 5, userId: 7 }), payload);
    const refused = [
      ['author', enc, { channelId: 5, userId: 8 }],
      ['room', enc, { channelId: 6, userId: 7 }],
      ['swapped', enc, { channelId: 7, userId: 5 }],
      ['no iv', { ...enc, iv: undefined }, { channelId: 5, userId: 7 }],
      ['no body', null, { channelId: 5, userId: 7 }],
    ];
    for (const at of [0, 11]) {
      const b = Buffer.from(iv); b[at] ^= 1;
      refused.push([`iv ${at}`, { ...enc, iv: b64u(b) }, { channelId: 5, userId: 7 }]);
    }
    for (const at of [0, ct.length - 17, ct.length - 16, ct.length - 1]) {
      const b = Buffer.from(ct); b[at] ^= 1;
      refused.push([`ct ${at}`, { ...enc, ct: b64u(b) }, { channelId: 5, userId: 7 }]);
    }
    for (const [name, e, bind] of refused) await refuses(Q.decryptMessage(key, e, bind), name);
    await refuses(Q.decryptMessage(await Q.importKey(Q.newChannelKey()), enc, { channelId: 5, userId: 7 }), 'other key');
  });

  test('plaintext that is not JSON fails; malformed UTF-8 becomes U+FFFD', async () => {
    const seal = (bytes) => {
      const iv = randomBytes(12);
      return { k: keyId, iv: b64u(iv), ct: b64u(gcmSeal(Buffer.from(raw), iv, Buffer.from(bytes), aad(5, 7))) };
    };
    await refuses(Q.decryptMessage(key, seal(Buffer.from('{"t":')), { channelId: 5, userId: 7 }));
    assert.equal(await Q.decryptMessage(key, seal([0x22, 0x61, 0xff, 0xc3, 0x22]), { channelId: 5, userId: 7 }), 'a\uFFFD\uFFFD');
    assert.equal(await Q.decryptMessage(key, seal(Buffer.from('42')), { channelId: 5, userId: 7 }), 42);
  });

  test('the same payload twice gives two different bodies', async () => {
    const a = await Q.encryptMessage(key, keyId, payload, { channelId: 5, userId: 7 });
    const b = await Q.encryptMessage(key, keyId, payload, { channelId: 5, userId: 7 });
    assert.notEqual(a.iv, b.iv);
    assert.notEqual(a.ct, b.ct);
  });
});

describe('files', () => {
  test('n bytes give n + 16; the key and vector open it independently', async () => {
    for (const n of [0, 1, 1000, 70000]) {
      const file = u8(randomBytes(n));
      const sealed = await Q.encryptFile(file);
      assert.equal(sealed.data.length, n + 16);
      assert.equal(sealed.k.length, 43);
      assert.equal(sealed.iv.length, 16);
      assert.equal(hex(gcmOpen(Buffer.from(sealed.k, 'base64url'), Buffer.from(sealed.iv, 'base64url'), Buffer.from(sealed.data))), hex(file));
      assert.deepEqual(await Q.decryptFile(sealed.data, sealed.k, sealed.iv), file);
    }
  });

  test('a wrong key, vector or byte fails', async () => {
    const sealed = await Q.encryptFile(u8([1, 2, 3, 4]));
    const other = await Q.encryptFile(u8([1, 2, 3, 4]));
    const altered = sealed.data.slice(); altered[2] ^= 1;
    await refuses(Q.decryptFile(sealed.data, other.k, sealed.iv));
    await refuses(Q.decryptFile(sealed.data, sealed.k, other.iv));
    await refuses(Q.decryptFile(altered, sealed.k, sealed.iv));
    await refuses(Q.decryptFile(sealed.data.subarray(0, 15), sealed.k, sealed.iv));
  });
});

describe('safety code', () => {
  // Independent code: text order by code unit, SHA-256, 40-bit groups via BigInt.
  function expected(a, b) {
    const [x, y] = a < b ? [a, b] : [b, a];
    const d = createHash('sha256').update(Q.SAFETY_LABEL).update(Buffer.from(x, 'base64url')).update(Buffer.from(y, 'base64url')).digest();
    const groups = [];
    for (let i = 0; i < 6; i++) groups.push(String(BigInt('0x' + d.subarray(5 * i, 5 * i + 5).toString('hex')) % 100000n).padStart(5, '0'));
    return { code: groups.join(' '), digest: d };
  }
  const point = () => b64u(keyToPoint(generateKeyPairSync('ec', { namedCurve: 'P-256' }).publicKey));

  test('a vector with a group whose leading byte is ≥ 0x80 and a group starting with 0', async () => {
    // Draw pairs until the digest has both features (a few dozen tries at most).
    let a, b, want;
    for (;;) {
      a = point(); b = point();
      want = expected(a, b);
      const highByte = [0, 1, 2, 3, 4, 5].some((i) => want.digest[5 * i] >= 0x80);
      if (highByte && want.code.split(' ').some((g) => g[0] === '0')) break;
    }
    assert.equal(await Q.safetyCode(a, b), want.code);
    assert.equal(await Q.safetyCode(b, a), want.code);
    assert.match(want.code, /^\d{5}( \d{5}){5}$/);
  });

  test('order is by code unit, not by locale nor by decoded bytes', async () => {
    const base = point();
    const at = 20;
    const withChar = (c) => base.slice(0, at) + c + base.slice(at + 1);
    // "_" sorts before "a" as text but after it as bytes; "B" sorts before "a"
    // as text but after it for a locale-aware comparison.
    for (const [first, second] of [['_', 'a'], ['B', 'a'], ['-', '0'], ['Z', '_']]) {
      const x = withChar(first);
      const y = withChar(second);
      const d = createHash('sha256').update(Q.SAFETY_LABEL).update(Buffer.from(x, 'base64url')).update(Buffer.from(y, 'base64url')).digest();
      const want = expected(x, y).code;
      assert.equal(want, [0, 1, 2, 3, 4, 5].map((i) => String(BigInt('0x' + d.subarray(5 * i, 5 * i + 5).toString('hex')) % 100000n).padStart(5, '0')).join(' '));
      assert.equal(await Q.safetyCode(y, x), want, `${first} before ${second}`);
      assert.equal(await Q.safetyCode(x, y), want);
      assert.equal(want.length, 35);
    }
  });

  test('a text that is not a public key fails', async () => {
    await refuses(Q.safetyCode(point(), 'abc'));
    await refuses(Q.safetyCode(point(), point().slice(0, 86)));
  });
});
