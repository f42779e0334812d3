// Keeping the demo server's state on disk: a JSON form that also carries
// Maps, Sets and byte arrays (so that fields added to the state later are
// kept without changes here), written atomically to a file only the user
// can read (it holds password-proof hashes and login tokens).
import { mkdirSync, chmodSync, writeFileSync, renameSync, readFileSync, openSync, fsyncSync, closeSync, rmSync } from 'node:fs';
import { homedir } from 'node:os';
import { join, dirname, isAbsolute } from 'node:path';

export function encode(value) {
  if (value instanceof Map) return { $map: [...value].map(([k, v]) => [encode(k), encode(v)]) };
  if (value instanceof Set) return { $set: [...value].map(encode) };
  if (value instanceof Uint8Array) return { $bytes: Buffer.from(value.buffer, value.byteOffset, value.byteLength).toString('base64') };
  if (Array.isArray(value)) return value.map(encode);
  if (value && typeof value === 'object') {
    const out = {};
    for (const [k, v] of Object.entries(value)) if (v !== undefined && typeof v !== 'function') out[k] = encode(v);
    // an object that happens to look like an encoded one stays an object
    return Object.keys(out).length === 1 && ('$map' in out || '$set' in out || '$bytes' in out || '$obj' in out) ? { $obj: out } : out;
  }
  return value;
}

export function decode(value) {
  if (Array.isArray(value)) return value.map(decode);
  if (!value || typeof value !== 'object') return value;
  const keys = Object.keys(value);
  if (keys.length === 1) {
    if (keys[0] === '$map') return new Map(value.$map.map(([k, v]) => [decode(k), decode(v)]));
    if (keys[0] === '$set') return new Set(value.$set.map(decode));
    if (keys[0] === '$bytes') return Buffer.from(value.$bytes, 'base64');
    if (keys[0] === '$obj') return Object.fromEntries(Object.entries(value.$obj).map(([k, v]) => [k, decode(v)]));
  }
  return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, decode(v)]));
}

// $XDG_DATA_HOME/ostrel-demo/state.json (a relative XDG_DATA_HOME is
// ignored, as the base-directory rules say).
export function demoStateFile(env = process.env) {
  const base = env.XDG_DATA_HOME && isAbsolute(env.XDG_DATA_HOME) ? env.XDG_DATA_HOME : join(homedir(), '.local', 'share');
  return join(base, 'ostrel-demo', 'state.json');
}

export function loadFile(file) {
  let text;
  try {
    text = readFileSync(file, 'utf8');
  } catch (e) {
    if (e.code === 'ENOENT') return null;
    throw e;
  }
  return decode(JSON.parse(text));
}

export function saveFile(file, data) {
  const dir = dirname(file);
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  chmodSync(dir, 0o700);
  const tmp = `${file}.${process.pid}.tmp`;
  try {
    writeFileSync(tmp, JSON.stringify(encode(data)), { mode: 0o600 });
    const fd = openSync(tmp, 'r');
    try { fsyncSync(fd); } finally { closeSync(fd); }
    renameSync(tmp, file);
  } catch (e) {
    rmSync(tmp, { force: true });
    throw e;
  }
}

// Saves `snapshot()` at most `delay` ms after the last call of the returned
// function; `flush()` saves at once when a save is due.
export function debouncedSaver(file, snapshot, { delay = 300, onError = (e) => console.error(e.message) } = {}) {
  let timer = null;
  const save = () => {
    timer = null;
    try { saveFile(file, snapshot()); } catch (e) { onError(e); }
  };
  const schedule = () => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(save, delay);
  };
  schedule.flush = () => {
    if (timer) { clearTimeout(timer); save(); }
  };
  return schedule;
}
