// One instance per session under Wine: later starts hand their working
// folder and arguments to the first and end with 0; racing starts leave
// one; malformed hand-over messages are ignored.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startWine, testExe, winPath, mainWindow, mapped, waitFor, runCleanups } from './wine.mjs';

const cleanups = [];
let wine;
let dir;
before(async () => {
  wine = await startWine(cleanups, 'instance');
  dir = mkdtempSync(join(tmpdir(), 'ostrel-win-instance-'));
  cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
});
after(() => runCleanups(cleanups));
const LIMIT = { timeout: 180000 };
const program = testExe('ostrel-testhooks.exe');

const handovers = (log) => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []);

async function startFirst(log, args = []) {
  const first = wine.start(program, args, { env: { OSTREL_TEST_HANDOVER_LOG: winPath(log) } });
  const id = await mainWindow(wine, first.pid);
  return { first, id };
}
async function quit(p) {
  p.kill();
  await p.exited;
}

test('a second start hands its folder and arguments over, ends with 0 at once and brings the window forward', LIMIT, async () => {
  const log = join(dir, 'second.jsonl');
  const { first, id } = await startFirst(log, ['--minimized']);
  assert.equal(await mapped(wine, id), false, '--minimized keeps the window hidden');

  const started = Date.now();
  const second = await wine.run(program, ['a b', 'é', '--minimized'], { cwd: dir });
  const took = Date.now() - started;
  assert.equal(second.code, 0);
  const [h] = await waitFor(() => handovers(log).length && handovers(log), { what: 'the hand-over' });
  assert.equal(h.cwd, winPath(dir));
  assert.match(h.args[0], /ostrel-testhooks\.exe$/i);
  assert.deepEqual(h.args.slice(1), ['a b', 'é', '--minimized']);
  // The window comes forward, even for a start with --minimized.
  await waitFor(() => mapped(wine, id), { what: 'the window shown' });
  assert.ok(first.alive());
  console.log(`second start ended after ${took} ms`);
  await quit(first);
});

test('ten starts at once leave one instance; the others end with 0', LIMIT, async () => {
  const log = join(dir, 'race.jsonl');
  const starts = Array.from({ length: 10 }, (_, i) =>
    wine.start(program, [`--n=${i}`], { env: { OSTREL_TEST_HANDOVER_LOG: winPath(log) } }));
  // Nine end with 0; one stays.
  const ended = await waitFor(() => {
    const done = starts.filter((s) => !s.alive());
    return done.length === 9 && done;
  }, { timeout: 60000, what: 'nine starts ending' });
  for (const s of ended) assert.equal(await s.exited, 0);
  const [survivor] = starts.filter((s) => s.alive());
  await mainWindow(wine, survivor.pid);
  // Each of the nine found the survivor's window in time and handed over.
  await waitFor(() => handovers(log).length === 9, { what: 'nine hand-overs' });
  const numbers = handovers(log).map((h) => h.args[1]).sort();
  assert.equal(new Set(numbers).size, 9);
  await quit(survivor);
});

test('a hand-over cut short, without a NUL or tagged as another program\'s is ignored', LIMIT, async () => {
  const log = join(dir, 'malformed.jsonl');
  const { first } = await startFirst(log, ['--minimized']);
  const probe = testExe('ostrel-window-probe.exe');
  const name = 'net.ostrel.client.instance';
  for (const kind of ['odd', 'no-nul', 'other-tag']) {
    const r = await wine.run(probe, ['send', name, kind]);
    assert.equal(r.code, 0, `${kind}: ${r.stderr}`);
    assert.equal(r.stdout.trim(), '0', `${kind} is refused`);
  }
  // A well-formed one after them is taken, and is the only one.
  const good = await wine.run(probe, ['send', name, 'good']);
  assert.equal(good.stdout.trim(), '1');
  await waitFor(() => handovers(log).length === 1, { what: 'the good hand-over' });
  assert.deepEqual(handovers(log), [{ cwd: 'C:\\folder', args: ['probe'] }]);
  assert.ok(first.alive());
  await quit(first);
});
