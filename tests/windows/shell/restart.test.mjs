// Restarting under Wine: the program gives up its instance marker, starts
// again with its arguments and ends with 0; the new process is the running
// instance.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startWine, testExe, runCalls, waitFor, runCleanups } from './wine.mjs';

const cleanups = [];
let wine;
let dir;
before(async () => {
  wine = await startWine(cleanups, 'restart');
  dir = mkdtempSync(join(tmpdir(), 'ostrel-win-restart-'));
  cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
});
after(async () => {
  await wine?.stopPrograms();
  await runCleanups(cleanups);
});

test('restart starts the program again with its arguments and ends with 0', { timeout: 180000 }, async (t) => {
  const { app, entries } = await runCalls(wine, t, dir, [{ cmd: 'process.restart' }], {
    args: ['--minimized', 'un argument'], keep: true,
  });
  assert.equal(await app.exited, 0);
  const first = entries.find((e) => e.started);
  assert.deepEqual(first.started.slice(1), ['--minimized', 'un argument']);
  // The same call log: the new process writes its own "started" line.
  const log = join(dir, 'log-0.jsonl');
  const started = await waitFor(() => {
    const lines = readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)).filter((e) => e.started);
    return lines.length === 2 && lines;
  }, { what: 'the program started again' });
  assert.deepEqual(started[1].started, first.started);
  // It holds the marker: a later start hands over to it and ends with 0.
  const again = await wine.run(testExe('ostrel-testhooks.exe'), [], { timeout: 20000 });
  assert.equal(again.code, 0);
});

test('the restarted program shows its window when it was shown', { timeout: 180000 }, async (t) => {
  await wine.stopPrograms();
  const { app, log } = await runCalls(wine, t, dir, [{ window: 'show' }, { cmd: 'process.restart' }], {
    args: ['--minimized', 'un argument'], keep: true,
  });
  assert.equal(await app.exited, 0);
  const started = await waitFor(() => {
    const lines = readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)).filter((e) => e.started);
    return lines.length === 2 && lines;
  }, { what: 'the program started again' });
  assert.deepEqual(started[1].started.slice(1), ['un argument']);
  await wine.stopPrograms();
});
