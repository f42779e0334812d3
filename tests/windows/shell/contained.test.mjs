// A run under Wine keeps to its prefix: the Windows user's folders (where
// attachments are saved) lie inside it, so nothing reaches the home folder
// of the user who runs the tests. The test gives the harness a home of its
// own (a temporary folder) and checks that it stays empty.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, readlinkSync, rmSync, lstatSync, realpathSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname, relative, isAbsolute } from 'node:path';
import { startWine, runCalls, outcomes, runCleanups } from './wine.mjs';

const cleanups = [];
let wine;
let home;
let dir;
before(async () => {
  // What the harness would link the prefix's folders to if it kept the
  // caller's home.
  home = mkdtempSync(join(tmpdir(), 'ostrel-win-home-'));
  dir = mkdtempSync(join(tmpdir(), 'ostrel-win-contained-'));
  cleanups.push(() => rmSync(home, { recursive: true, force: true }), () => rmSync(dir, { recursive: true, force: true }));
  process.env.HOME = home;
  for (const k of Object.keys(process.env)) if (k.startsWith('XDG_') && k !== 'XDG_RUNTIME_DIR') delete process.env[k];
  wine = await startWine(cleanups, 'contained');
});
after(() => runCleanups(cleanups));

// Every file and link under `folder`, as paths relative to it.
function walk(folder, out = [], base = folder) {
  for (const e of readdirSync(folder, { withFileTypes: true })) {
    const p = join(folder, e.name);
    out.push(relative(base, p));
    if (e.isDirectory()) walk(p, out, base);
  }
  return out;
}

test('saving files, start with Windows and a notification write nothing outside the prefix', { timeout: 180000 }, async (t) => {
  const names = ['C:\\Windows\\win.ini', 'CON', '\u202Egnp.exe', 'report.pdf', 'report.pdf'];
  const { entries } = await runCalls(wine, t, dir, [
    ...names.map((name) => ({ save: name, text: name })),
    { cmd: 'autostart.enable' },
    { cmd: 'notification.show', args: { title: 'Camille', body: 'Salut' } },
  ]);
  assert.deepEqual(entries.filter((e) => 'save' in e).map((e) => e.ok), names.map(() => true));
  assert.deepEqual(outcomes(entries, 'autostart.enable'), [null]);
  await wine.stopPrograms();

  assert.deepEqual(walk(home), [], 'the home folder stays empty');
  // No link of the prefix leads out of it but Wine's drives and ports.
  const prefix = realpathSync(wine.prefix);
  for (const p of walk(prefix)) {
    if (!lstatSync(join(prefix, p)).isSymbolicLink() || p.startsWith('dosdevices')) continue;
    const target = readlinkSync(join(prefix, p));
    const to = isAbsolute(target) ? target : resolve(dirname(join(prefix, p)), target);
    assert.ok(!relative(prefix, to).startsWith('..'), `${p} -> ${target}`);
  }
});
