// Running Windows programs under Wine from the Windows tests: a fresh prefix
// per suite inside the build folder, quiet, without Mono or Gecko, with
// fast-fail ending a program at once and no menu entries written to the
// Linux desktop.
import { spawn, execFile } from 'node:child_process';
import { mkdirSync, rmSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);

export const buildDir = process.env.OSTREL_WINDOWS_BUILD_DIR ||
  join(new URL('../../..', import.meta.url).pathname, 'build-windows');
const WINE64 = existsSync('/usr/lib/wine/wine64') ? '/usr/lib/wine/wine64' : 'wine64';

// When Wine makes a prefix it links the Windows user's Desktop, Documents,
// Downloads, Music, Pictures, Videos and Templates to folders of $HOME (or
// to those the XDG settings name): with the real home, what a test saves
// there lands in the user's own folders. Each prefix has a home of its own
// inside it instead, with those folders, and Wine's other files (caches,
// settings) go there too.
const HOME_FOLDERS = ['Desktop', 'Documents', 'Downloads', 'Music', 'Pictures', 'Videos', 'Templates'];
const prefixHome = (prefix) => join(prefix, 'home');

/** Empties `prefix` (made afresh) and gives it its home; run before wineboot. */
export function emptyPrefix(prefix) {
  rmSync(prefix, { recursive: true, force: true });
  for (const f of HOME_FOLDERS) mkdirSync(join(prefixHome(prefix), f), { recursive: true });
}

/** The environment to run Wine programs in `prefix` with, from `base` (an
 * environment such as a test desktop's): quiet, without Mono, Gecko, the
 * debugger or menu entries, and with every user folder inside the prefix. */
export function wineEnv(prefix, base = process.env) {
  const home = prefixHome(prefix);
  const env = Object.fromEntries(Object.entries(base).filter(([k]) => !/^XDG_[A-Z]+_DIR$/.test(k)));
  return {
    ...env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local', 'share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    WINEPREFIX: prefix,
    WINEDEBUG: '-all',
    WINEDLLOVERRIDES: 'mscoree,mshtml=;winedbg.exe=d;winemenubuilder.exe=d',
  };
}

/** A fresh prefix at `dir`: the environment to run programs in it (on
 * the display of `base`). */
export async function freshPrefix(dir, base = process.env) {
  emptyPrefix(dir);
  const env = wineEnv(dir, base);
  await run(WINE64, ['wineboot', '--init'], { env });
  return env;
}

/** Starts a Windows program; `exited` resolves with its exit status. */
export function start(env, program, args = [], options = {}) {
  const child = spawn(WINE64, [program, ...args], { env, stdio: ['ignore', 'pipe', 'pipe'], ...options });
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve(code ?? signal)));
  return { child, exited, output: () => output };
}

/** Runs a Windows program to its end: its exit status and output. */
export async function runToEnd(env, program, args = [], timeoutMs = 120000) {
  const p = start(env, program, args);
  const timer = setTimeout(() => p.child.kill('SIGKILL'), timeoutMs);
  const status = await p.exited;
  clearTimeout(timer);
  return { status, output: p.output() };
}

/** `wine reg query` of one value: its data, or null when it is missing. */
export async function regValue(env, key, name) {
  try {
    const { stdout } = await run(WINE64, ['reg', 'query', key, '/v', name], { env });
    const line = stdout.split(/\r?\n/).find((l) => l.trim().startsWith(name));
    return line ? line.trim().split(/\s{2,}|\t/).slice(2).join(' ') : null;
  } catch {
    return null;
  }
}

export async function regKeyExists(env, key) {
  try {
    await run(WINE64, ['reg', 'query', key], { env });
    return true;
  } catch {
    return false;
  }
}

export async function regSet(env, key, name, data) {
  await run(WINE64, ['reg', 'add', key, '/v', name, '/d', data, '/f'], { env });
}

/** Deletes a key, or one value of it; nothing when it is missing. */
export async function regDelete(env, key, name) {
  await run(WINE64, ['reg', 'delete', key, ...(name ? ['/v', name] : []), '/f'], { env }).catch(() => {});
}

/** Waits until `check()` gives a truthy value, polling; fails after `timeoutMs`. */
export async function waitFor(check, what, timeoutMs = 60000) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** Ends the prefix's wine server and every program still running in it. */
export async function stopPrefix(env) {
  await run('wineserver', ['-k'], { env }).catch(() => {});
}

/** The Windows user's folder inside the prefix. */
export function userFolder(env) {
  const users = join(env.WINEPREFIX, 'drive_c', 'users');
  const name = process.env.USER || 'root';
  return join(users, existsSync(join(users, name)) ? name : 'root');
}
