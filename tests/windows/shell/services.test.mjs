// The bridge's desktop services under Wine, driven by the test build's
// file of calls (the window holds no web view here): start with Windows in
// the Run key, notifications as balloons of the tray icon, attention,
// links handed to the browser, saved attachments, and a failed start.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, writeFileSync, existsSync, rmSync, mkdirSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startWine, testExe, winPath, mapped, waitFor, runCalls, outcomes, runCleanups } from './wine.mjs';

const cleanups = [];
let wine;
let dir;
before(async () => {
  wine = await startWine(cleanups, 'services');
  dir = mkdtempSync(join(tmpdir(), 'ostrel-win-services-'));
  cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
});
after(() => runCleanups(cleanups));
const LIMIT = { timeout: 180000 };
const program = testExe('ostrel-testhooks.exe');
const RUN = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run';
const APPROVED = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run';

const drive = (t, calls, options) => runCalls(wine, t, dir, calls, options);

test('start with Windows: the Run value is written, read and removed; quick toggles end as asked last', LIMIT, async (t) => {
  const { entries } = await drive(t, [
    { cmd: 'autostart.enable' },
    { cmd: 'autostart.is_enabled' },
  ]);
  assert.deepEqual(outcomes(entries, 'autostart.is_enabled'), [true]);
  const value = await wine.reg(['query', RUN, '/v', 'Ostrel']);
  assert.match(value, /Ostrel\s+REG_SZ\s+"Z:\\.*\\ostrel-testhooks\.exe" --minimized\r?\n/);

  // Switched off in Windows' start-up settings: not enabled; switching it
  // on from the program clears that.
  await wine.reg(['add', APPROVED, '/v', 'Ostrel', '/t', 'REG_BINARY', '/d', '030000000000000000000000', '/f']);
  const off = await drive(t, [{ cmd: 'autostart.is_enabled' }, { cmd: 'autostart.enable' }, { cmd: 'autostart.is_enabled' }]);
  assert.deepEqual(outcomes(off.entries, 'autostart.is_enabled'), [false, true]);

  const gone = await drive(t, [{ cmd: 'autostart.disable' }, { cmd: 'autostart.is_enabled' }]);
  assert.deepEqual(outcomes(gone.entries, 'autostart.is_enabled'), [false]);
  assert.equal(await wine.reg(['query', RUN, '/v', 'Ostrel']), '');

  // Four toggles sent at once, ending with "on", then at once ending with "off".
  for (const last of ['autostart.enable', 'autostart.disable']) {
    const other = last === 'autostart.enable' ? 'autostart.disable' : 'autostart.enable';
    const quick = await drive(t, [
      { batch: [{ cmd: last }, { cmd: other }, { cmd: last }, { cmd: other }, { cmd: last }] },
      { cmd: 'autostart.is_enabled' },
    ]);
    assert.deepEqual(outcomes(quick.entries, 'autostart.is_enabled'), [last === 'autostart.enable']);
    assert.equal((await wine.reg(['query', RUN, '/v', 'Ostrel'])) !== '', last === 'autostart.enable');
  }
});

test('start with Windows is on only when the Run value starts this copy; switching it on names this copy', LIMIT, async (t) => {
  const exe = winPath(testExe('ostrel-testhooks.exe'));
  const cases = [
    ['another copy', '"C:\\ailleurs\\ostrel.exe" --minimized', false],
    ['a longer name', `"${exe}.old" --minimized`, false],
    ['this copy, unquoted', `${exe} --minimized`, true],
    ['this copy, unquoted, a longer name', `${exe}.old --minimized`, false],
    ['this copy, other letter case and slashes', `"${exe.toUpperCase().replaceAll('\\', '/')}" --minimized`, true],
  ];
  for (const [what, value, on] of cases) {
    await wine.reg(['add', RUN, '/v', 'Ostrel', '/d', value, '/f']);
    const { entries } = await drive(t, [{ cmd: 'autostart.is_enabled' }]);
    assert.deepEqual(outcomes(entries, 'autostart.is_enabled'), [on], what);
  }
  // Environment strings of a REG_EXPAND_SZ value count as Windows expands them.
  const folder = exe.slice(0, exe.lastIndexOf('\\'));
  await wine.reg(['add', RUN, '/v', 'Ostrel', '/t', 'REG_EXPAND_SZ', '/d', '"%OSTREL_HERE%\\ostrel-testhooks.exe"', '/f']);
  const expanded = await drive(t, [{ cmd: 'autostart.is_enabled' }], { env: { OSTREL_HERE: folder } });
  assert.deepEqual(outcomes(expanded.entries, 'autostart.is_enabled'), [true]);
  await wine.reg(['add', RUN, '/v', 'Ostrel', '/d', '"C:\\ailleurs\\ostrel.exe" --minimized', '/f']);
  const { entries } = await drive(t, [{ cmd: 'autostart.enable' }, { cmd: 'autostart.is_enabled' }]);
  assert.deepEqual(outcomes(entries, 'autostart.is_enabled'), [true]);
  assert.match(await wine.reg(['query', RUN, '/v', 'Ostrel']), /REG_SZ\s+"Z:\\.*\\ostrel-testhooks\.exe" --minimized\r?\n/);
});

test('a notification is a balloon with its text; attention is asked and cancelled', LIMIT, async (t) => {
  const body = 'Salut, tu viens ce soir ? 🎉';
  const { entries } = await drive(t, [
    { cmd: 'notification.show', args: { title: 'Camille dans #général', body } },
    { cmd: 'notification.get_active' },
    { cmd: 'window.request_user_attention', args: { kind: 'informational' } },
    { cmd: 'window.request_user_attention', args: { kind: 'critical' } },
    { cmd: 'window.request_user_attention', args: { kind: null } },
  ], { keep: true });
  assert.deepEqual(outcomes(entries, 'notification.show'), [1]);
  assert.deepEqual(outcomes(entries, 'notification.get_active'),
    [[{ id: 1, title: 'Camille dans #général', body }]]);
  assert.deepEqual(outcomes(entries, 'window.request_user_attention'), [null, null, null]);
  // Wine shows the balloon as a tooltip window of its tray.
  await waitFor(async () => (await wine.run(testExe('ostrel-window-probe.exe'), ['balloons'])).stdout.includes(body),
    { timeout: 30000, what: 'the balloon' });
});

test('links: http(s) addresses reach the browser as one argument; others are refused', LIMIT, async (t) => {
  // Wine hands http(s) addresses to the programs its WineBrowser key lists:
  // here a script that records its arguments.
  const record = join(dir, 'browser.log');
  const browser = join(dir, 'browser.sh');
  writeFileSync(browser, `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a" >> '${record}'; done\n`);
  chmodSync(browser, 0o755);
  await wine.reg(['add', 'HKCU\\Software\\Wine\\WineBrowser', '/v', 'Browsers', '/d', browser, '/f']);
  const { entries } = await drive(t, [
    { cmd: 'opener.open_url', args: { url: 'https://example.org/a b" --new-window "c' } },
    { cmd: 'opener.open_url', args: { url: 'file:///C:/Windows/system32/calc.exe' } },
    { cmd: 'opener.open_url', args: { url: 'javascript:alert(1)' } },
  ]);
  assert.deepEqual(outcomes(entries, 'opener.open_url'), [null, 'refused', 'refused']);
  await waitFor(() => existsSync(record), { what: 'the browser started' });
  assert.equal(readFileSync(record, 'utf8'), 'https://example.org/a%20b%22%20--new-window%20%22c\n');
});

test('saved attachments land in Downloads under safe names and never replace a file', LIMIT, async (t) => {
  const names = [
    '../../evil.txt', '..\\..\\evil.txt', '.', '..', 'C:\\Windows\\win.ini', 'a:b', 'con.txt', 'CON', 'nul.', 'Lpt1.log',
    'com9', 'trailing. . ', 'a<b>c|d?e*f"g.txt', 'tab\there.txt', '\u202Egnp.exe', 'x'.repeat(300) + '.txt',
    'report.pdf', 'report.pdf',
  ];
  // A file that is there before must stay as it was.
  const downloads = join(wine.prefix, 'drive_c', 'users', process.env.USER || 'root', 'Downloads');
  mkdirSync(downloads, { recursive: true });
  writeFileSync(join(downloads, 'report.pdf'), 'original');
  const { entries } = await drive(t, names.map((name, i) => ({ save: name, text: `content ${i}` })));
  const saved = entries.filter((e) => 'save' in e);
  assert.equal(saved.length, names.length);
  const paths = new Set();
  saved.forEach((e, i) => {
    assert.equal(e.ok, true, `${names[i]}: ${e.error}`);
    assert.match(e.path, /^C:\\users\\[^\\]+\\Downloads\\[^\\/:*?"<>|]+$/i, names[i]);
    const base = e.path.split('\\').pop();
    assert.doesNotMatch(base, /^(con|prn|aux|nul|com\d|lpt\d)(\.|$)/i, names[i]);
    assert.doesNotMatch(base, /[. ]$/, names[i]);
    paths.add(e.path.toLowerCase());
    const unix = join(wine.prefix, 'drive_c', ...e.path.split('\\').slice(1));
    assert.equal(readFileSync(unix, 'utf8'), `content ${i}`, names[i]);
  });
  assert.equal(paths.size, names.length, 'no two saves share a file');
  assert.equal(readFileSync(join(downloads, 'report.pdf'), 'utf8'), 'original');
});

test('a failed start ends at once through the fast-fail with its diagnostic, before any icon', LIMIT, async () => {
  for (const [where, diagnostic] of [['init', /^Ostrel n'a pas pu démarrer: test: refused$/m],
    ['window', /^impossible de créer la fenêtre: test: refused$/m]]) {
    const r = await wine.run(program, [], { env: { OSTREL_TEST_FAIL_AT: where } });
    // Wine ends a fast-failed program with status 9 (abort() gives 3).
    assert.equal(r.code, 9, where);
    assert.match(r.stderr, diagnostic, where);
    const tray = await wine.x('xdotool', ['search', '--name', '^Wine System Tray$']).catch(() => '');
    if (tray.trim()) assert.equal(await mapped(wine, tray.trim().split('\n')[0]), false, where);
  }
});
