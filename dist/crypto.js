// Ostrel's encryption core. Every cryptographic operation of the client runs
// here, on the device, through WebCrypto (globalThis.crypto): the same file
// runs in the web view, in Chromium and in Node 20. The module holds no state
// and touches no DOM; every result is a function of its arguments and of
// fresh random bytes.
//
// Byte strings that travel as text are base64url without padding. Keys handed
// out are non-extractable WebCrypto keys unless stated otherwise.

const subtle = globalThis.crypto.subtle;

// Labels mixed into the derivations, one per use. They are part of the data
// format shared by every client: changing one makes every account, envelope,
// message and safety code unreadable to other clients. Never change them.
export const AUTH_LABEL = 'ostrel/auth/1';
export const LOCK_LABEL = 'ostrel/lock/1';
export const IDENTITY_LABEL = 'ostrel/identity/1';
export const KEY_ID_LABEL = 'ostrel/key-id/1';
export const ENVELOPE_LABEL = 'ostrel/envelope/1';
export const MESSAGE_LABEL = 'ostrel/message/1';
export const SAFETY_LABEL = 'ostrel/safety/1';

// PBKDF2 iteration count of the password derivation.
export const KDF_ITERATIONS = 600000;

const P256 = { name: 'ECDH', namedCurve: 'P-256' };
const AES = { name: 'AES-GCM', length: 256 };
const EMPTY = new Uint8Array(0);
const IV_BYTES = 12;
const TAG_BYTES = 16;
const POINT_BYTES = 65;
const ROOM_KEY_BYTES = 32;

const textEncoder = new TextEncoder();
const textDecoder = new TextDecoder('utf-8'); // malformed sequences become U+FFFD
const utf8 = (text) => textEncoder.encode(text);

// Views a byte array or a raw buffer as bytes, without copying.
function bytesOf(data) {
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  throw new TypeError('expected bytes');
}

// ---------------------------------------------------------------- encodings

const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_';
const EQUALS = 61;

// Tables of the portable coder. CHAR holds the code of each sextet's letter;
// PAIR the two letters of each 12-bit group as two bytes in memory order,
// so that one 16-bit store writes both whatever the machine's byte order.
// VALUE maps a byte to its sextet, 255 for anything outside the alphabet;
// the standard alphabet's "+" and "/" decode like "-" and "_".
const CHAR = new Uint8Array(64);
const PAIR = new Uint16Array(4096);
const VALUE = new Uint8Array(256).fill(255);
{
  for (let i = 0; i < 64; i++) { CHAR[i] = ALPHABET.charCodeAt(i); VALUE[CHAR[i]] = i; }
  VALUE[43] = 62;
  VALUE[47] = 63;
  const pairBytes = new Uint8Array(PAIR.buffer);
  for (let i = 0; i < 4096; i++) { pairBytes[2 * i] = CHAR[i >> 6]; pairBytes[2 * i + 1] = CHAR[i & 63]; }
}

// The platform's own coder, where the web view has one.
const nativeEncode = typeof Uint8Array.prototype.toBase64 === 'function';
const nativeDecode = typeof Uint8Array.fromBase64 === 'function';

// Base64url of bytes without padding, written by the portable coder: the
// letters go into a byte buffer that is read back as one ASCII text.
export function encodeBase64url(bytes) {
  const n = bytes.length;
  const full = n - (n % 3);
  const length = Math.ceil((n * 4) / 3);
  const out = new Uint8Array((length + 1) & ~1);
  const pairs = new Uint16Array(out.buffer);
  let o = 0;
  for (let i = 0; i < full; i += 3) {
    const v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    pairs[o] = PAIR[v >> 12];
    pairs[o + 1] = PAIR[v & 4095];
    o += 2;
  }
  o *= 2;
  if (n - full === 1) {
    const v = bytes[full];
    out[o] = CHAR[v >> 2];
    out[o + 1] = CHAR[(v & 3) << 4];
  } else if (n - full === 2) {
    const v = (bytes[full] << 8) | bytes[full + 1];
    out[o] = CHAR[v >> 10];
    out[o + 1] = CHAR[(v >> 4) & 63];
    out[o + 2] = CHAR[(v & 15) << 2];
  }
  return textDecoder.decode(out.subarray(0, length));
}

// Bytes of base64 letters (either alphabet, padding already removed) by the
// portable coder; null when a letter is outside the alphabet.
function decodeLetters(src, d) {
  const out = new Uint8Array((d * 3) >> 2);
  const full = d - (d % 4);
  let o = 0;
  let bad = 0;
  for (let i = 0; i < full; i += 4) {
    const a = VALUE[src[i]], b = VALUE[src[i + 1]], c = VALUE[src[i + 2]], e = VALUE[src[i + 3]];
    bad |= a | b | c | e;
    const v = (a << 18) | (b << 12) | (c << 6) | e;
    out[o] = v >> 16;
    out[o + 1] = v >> 8;
    out[o + 2] = v;
    o += 3;
  }
  if (d > full) {
    const a = VALUE[src[full]], b = VALUE[src[full + 1]];
    const c = d - full === 3 ? VALUE[src[full + 2]] : 0;
    bad |= a | b | c;
    out[o] = (a << 2) | (b >> 4);
    if (d - full === 3) out[o + 1] = (b << 4) | (c >> 2);
  }
  return bad & 0xc0 ? null : out;
}

// The rule of standard base64 decoding, padding included: text of L
// characters ending in p "=" is padded with q more to a multiple of four;
// at most two "=" in all may end it, and the d letters before them must not
// be one more than a multiple of four.
function lettersOf(length, d) {
  const p = length - d;
  const q = (4 - (length % 4)) % 4;
  if (p + q > 2 || d % 4 === 1) throw new TypeError('not base64');
  return d;
}

// Bytes of base64url letters by the portable coder.
export function decodeBase64url(value) {
  const src = textEncoder.encode(String(value)); // non-ASCII becomes bytes >= 0x80: refused
  let d = src.length;
  while (d > 0 && src[d - 1] === EQUALS) d--;
  const out = decodeLetters(src, lettersOf(src.length, d));
  if (!out) throw new TypeError('not base64');
  return out;
}

// Bytes of base64url letters by the platform's decoder. It skips blanks,
// which standard base64 refuses: a text holding any decodes to fewer bytes
// than its length promises (lettersOf has ruled out the one length where
// that count does not grow with each letter), and is refused.
function decodeNative(value) {
  const text = String(value);
  let d = text.length;
  while (d > 0 && text.charCodeAt(d - 1) === EQUALS) d--;
  lettersOf(text.length, d);
  const letters = d === text.length ? text : text.slice(0, d);
  let out;
  try {
    out = Uint8Array.fromBase64(letters, { alphabet: 'base64url' });
  } catch {
    try {
      out = Uint8Array.fromBase64(letters.replaceAll('+', '-').replaceAll('/', '_'), { alphabet: 'base64url' });
    } catch {
      throw new TypeError('not base64');
    }
  }
  if (out.length !== (d * 3) >> 2) throw new TypeError('not base64');
  return out;
}

// Base64url text without padding.
export function b64(data) {
  const bytes = bytesOf(data);
  return nativeEncode ? bytes.toBase64({ alphabet: 'base64url', omitPadding: true }) : encodeBase64url(bytes);
}

// Bytes of a base64url (or standard base64, padded or not) text. Anything
// that is not base64 is refused, blanks included.
export function unb64(value) {
  return nativeDecode ? decodeNative(value) : decodeBase64url(value);
}

function random(n) {
  return globalThis.crypto.getRandomValues(new Uint8Array(n));
}

function concat(...arrays) {
  const out = new Uint8Array(arrays.reduce((n, a) => n + a.length, 0));
  let at = 0;
  for (const a of arrays) { out.set(a, at); at += a.length; }
  return out;
}

// ---------------------------------------------------- password-derived keys

// A fresh account salt: 16 random bytes as base64url.
export function newSalt() {
  return b64(random(16));
}

// Turns the password into the login proof `auth` (sent to the server in
// place of the password) and the lock key `lock` (seals the identity, never
// leaves the device). The password is NFKC-normalised and otherwise used as
// typed.
export async function fromPassword(password, salt) {
  if (typeof salt !== 'string' || salt === '') throw new TypeError('missing salt');
  const saltBytes = unb64(salt);
  const base = await subtle.importKey('raw', utf8(String(password).normalize('NFKC')), 'PBKDF2', false, ['deriveBits']);
  const master = await subtle.deriveBits(
    { name: 'PBKDF2', hash: 'SHA-256', salt: saltBytes, iterations: KDF_ITERATIONS }, base, 256);
  const hk = await subtle.importKey('raw', master, 'HKDF', false, ['deriveBits', 'deriveKey']);
  new Uint8Array(master).fill(0);
  const auth = await subtle.deriveBits(
    { name: 'HKDF', hash: 'SHA-256', salt: EMPTY, info: utf8(AUTH_LABEL) }, hk, 256);
  const lock = await subtle.deriveKey(
    { name: 'HKDF', hash: 'SHA-256', salt: EMPTY, info: utf8(LOCK_LABEL) }, hk, AES, false, ['encrypt', 'decrypt']);
  return { auth: b64(auth), lock };
}

// ------------------------------------------------------------------ identity

async function seal(key, bytes, label) {
  const iv = random(IV_BYTES);
  const ct = await subtle.encrypt({ name: 'AES-GCM', iv, additionalData: utf8(label) }, key, bytes);
  return b64(concat(iv, new Uint8Array(ct)));
}

async function unseal(key, text, label) {
  const bytes = unb64(text);
  if (bytes.length < IV_BYTES + TAG_BYTES) throw new Error('sealed data too short');
  const pt = await subtle.decrypt(
    { name: 'AES-GCM', iv: bytes.subarray(0, IV_BYTES), additionalData: utf8(label) }, key, bytes.subarray(IV_BYTES));
  return new Uint8Array(pt);
}

function importPrivate(pkcs8) {
  return subtle.importKey('pkcs8', pkcs8, P256, false, ['deriveBits']);
}

// A new identity key pair: the public key text, the private key sealed under
// the lock key, and `priv`, a non-extractable copy of the private key. The
// extractable pair exists only for the time it takes to seal it.
export async function newIdentity(lock) {
  const pair = await subtle.generateKey(P256, true, ['deriveBits']);
  const publicKey = b64(await subtle.exportKey('raw', pair.publicKey));
  const pkcs8 = new Uint8Array(await subtle.exportKey('pkcs8', pair.privateKey));
  try {
    const privateKey = await seal(lock, pkcs8, IDENTITY_LABEL);
    const priv = await importPrivate(pkcs8);
    return { publicKey, privateKey, priv };
  } finally {
    pkcs8.fill(0);
  }
}

// The usable private key of a sealed identity; fails under another lock key.
export async function openIdentity(lock, sealed) {
  const pkcs8 = await unseal(lock, sealed, IDENTITY_LABEL);
  try {
    return await importPrivate(pkcs8);
  } finally {
    pkcs8.fill(0);
  }
}

// ----------------------------------------------------- room keys and key ids

export function newChannelKey() {
  return random(ROOM_KEY_BYTES);
}

// The key id: first 16 bytes of SHA-256 over the label and the raw key.
export async function keyIdFor(raw) {
  const digest = await subtle.digest('SHA-256', concat(utf8(KEY_ID_LABEL), bytesOf(raw)));
  return b64(new Uint8Array(digest, 0, 16));
}

// A room key for messages. Room keys are always 32 bytes; any other length
// (which AES would accept for 16 or 24 bytes) is refused.
export async function importKey(raw) {
  const bytes = bytesOf(raw);
  if (bytes.length !== ROOM_KEY_BYTES) throw new Error('a room key is 32 bytes');
  return subtle.importKey('raw', bytes, 'AES-GCM', false, ['encrypt', 'decrypt']);
}

// ------------------------------------------------------------- key envelopes

function decimalId(v) {
  if (typeof v === 'number' && Number.isSafeInteger(v) && v >= 0) return String(v);
  if (typeof v === 'string' && /^(0|[1-9][0-9]*)$/.test(v)) return v;
  throw new TypeError('bad id');
}

function keyIdText(v) {
  if (typeof v !== 'string' || !/^[A-Za-z0-9_-]{22}$/.test(v)) throw new TypeError('bad key id');
  return v;
}

// The text an envelope is bound to: label, room id, key id, recipient id.
function wrapInfo({ channelId, keyId, userId }) {
  return `${ENVELOPE_LABEL} ${decimalId(channelId)}:${keyIdText(keyId)}:${decimalId(userId)}`;
}

function pointBytes(text) {
  const bytes = unb64(text);
  if (bytes.length !== POINT_BYTES || bytes[0] !== 4) throw new Error('not a P-256 public key');
  return bytes;
}

async function hkdfKey(secret, info) {
  const hk = await subtle.importKey('raw', secret, 'HKDF', false, ['deriveKey']);
  return subtle.deriveKey(
    { name: 'HKDF', hash: 'SHA-256', salt: EMPTY, info: utf8(info) }, hk, AES, false, ['encrypt', 'decrypt']);
}

async function shared(priv, rawPublic, info) {
  const pub = await subtle.importKey('raw', rawPublic, P256, false, []);
  const secret = await subtle.deriveBits({ name: 'ECDH', public: pub }, priv, 256);
  try {
    return await hkdfKey(secret, info);
  } finally {
    new Uint8Array(secret).fill(0);
  }
}

// Seals a raw room key for one member: fresh public key (65) | IV (12) |
// encrypted key with tag.
export async function wrapKey(raw, publicKey, binding) {
  const info = wrapInfo(binding);
  const recipient = pointBytes(publicKey);
  const eph = await subtle.generateKey(P256, false, ['deriveBits']);
  const ephPublic = new Uint8Array(await subtle.exportKey('raw', eph.publicKey));
  const key = await shared(eph.privateKey, recipient, info);
  const iv = random(IV_BYTES);
  const ct = await subtle.encrypt({ name: 'AES-GCM', iv }, key, bytesOf(raw));
  return b64(concat(ephPublic, iv, new Uint8Array(ct)));
}

// Opens an envelope with the own private key and the exact binding it was
// made with; yields the raw key bytes.
export async function unwrapKeyRaw(envelope, priv, binding) {
  const info = wrapInfo(binding);
  const bytes = unb64(envelope);
  if (bytes.length < POINT_BYTES + IV_BYTES + TAG_BYTES) throw new Error('envelope too short');
  const ephPublic = bytes.subarray(0, POINT_BYTES);
  if (ephPublic[0] !== 4) throw new Error('not a P-256 public key');
  const key = await shared(priv, ephPublic, info);
  const pt = await subtle.decrypt(
    { name: 'AES-GCM', iv: bytes.subarray(POINT_BYTES, POINT_BYTES + IV_BYTES) }, key, bytes.subarray(POINT_BYTES + IV_BYTES));
  return new Uint8Array(pt);
}

// ------------------------------------------------------------------ messages

// Associated data of a message: label, room id, author id.
function messageAad({ channelId, userId }) {
  return utf8(`${MESSAGE_LABEL} ${decimalId(channelId)}:${decimalId(userId)}`);
}

export async function encryptMessage(key, keyId, payload, binding) {
  const additionalData = messageAad(binding);
  const iv = random(IV_BYTES);
  const ct = await subtle.encrypt({ name: 'AES-GCM', iv, additionalData }, key, utf8(JSON.stringify(payload)));
  return { k: keyId, iv: b64(iv), ct: b64(ct) };
}

// The payload of a body, bound to the expected room and the claimed author.
// Checking the shape of the result is the caller's work.
export async function decryptMessage(key, enc, binding) {
  if (!enc || typeof enc !== 'object') throw new TypeError('no body');
  const additionalData = messageAad(binding);
  const pt = await subtle.decrypt({ name: 'AES-GCM', iv: unb64(enc.iv), additionalData }, key, unb64(enc.ct));
  return JSON.parse(textDecoder.decode(pt));
}

// ---------------------------------------------------------------------- files

// Encrypts a whole file under a fresh key: `data` is the ciphertext with its
// tag (16 bytes longer than the file), `k` and `iv` go in the message.
export async function encryptFile(bytes) {
  const raw = random(32);
  const iv = random(IV_BYTES);
  const key = await subtle.importKey('raw', raw, 'AES-GCM', false, ['encrypt']);
  const data = new Uint8Array(await subtle.encrypt({ name: 'AES-GCM', iv }, key, bytesOf(bytes)));
  const k = b64(raw);
  raw.fill(0);
  return { data, k, iv: b64(iv) };
}

export async function decryptFile(data, k, iv) {
  const key = await subtle.importKey('raw', unb64(k), 'AES-GCM', false, ['decrypt']);
  return new Uint8Array(await subtle.decrypt({ name: 'AES-GCM', iv: unb64(iv) }, key, bytesOf(data)));
}

// --------------------------------------------------------------- safety code

// Thirty digits in six groups, the same for both members whatever the order
// of the two public-key texts.
export async function safetyCode(keyA, keyB) {
  const [first, second] = [String(keyA), String(keyB)].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  const digest = new Uint8Array(await subtle.digest('SHA-256',
    concat(utf8(SAFETY_LABEL), pointBytes(first), pointBytes(second))));
  const groups = [];
  for (let i = 0; i < 6; i++) {
    let v = 0;
    for (let j = 0; j < 5; j++) v = v * 256 + digest[5 * i + j]; // 40 bits, exact in a double
    groups.push(String(v % 100000).padStart(5, '0'));
  }
  return groups.join(' ');
}
