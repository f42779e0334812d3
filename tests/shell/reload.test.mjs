// A reload of the page while the bridge still owes the old document an
// answer and events: the new document numbers its channels from 1 again,
// yet gets nothing meant for the old one, and the microphone the old one
// held is let go. The test build's page script runs in both documents.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  ROOT, startTestDesktop, startHelper, launchScenario, waitFor, shellPath, buildDir, runCleanups,
} from '../support/shell.mjs';
import { startPulse } from '../support/pulse.mjs';

const EXE = shellPath('ostrel-testhooks');
const skip = existsSync(join(buildDir(), 'tests', 'ostrel-voice-loop')) ? false : 'built without the voice transport';
// A signed update: the key, the installer and its signature, made once
// with the minisign tool.
const SIGNED = join(ROOT, 'tests', 'windows', 'fixtures', 'minisign');

let desktop;
let pulse;
let service;
const cleanups = [];
before(async () => {
  if (skip) return;
  ({ desktop } = await startTestDesktop(cleanups));
  pulse = await startPulse();
  cleanups.push(() => pulse.close());
  service = await startHelper(desktop, cleanups, 'ostrel-fake-notifications', ['--caps', 'body,actions']);
});
after(() => runCleanups(cleanups));

// An update server whose installer is held back until `release()`.
function heldUpdate() {
  const installer = readFileSync(join(SIGNED, 'file'));
  let release;
  const released = new Promise((resolve) => { release = resolve; });
  const server = createServer((req, res) => {
    if (req.url === '/app/latest.json') {
      res.setHeader('content-type', 'application/json');
      res.end(JSON.stringify({
        version: '9.0.0', notes: '', pub_date: '2026-12-01T00:00:00Z',
        platforms: { 'linux-x86_64': {
          url: `http://127.0.0.1:${server.address().port}/setup.bin`,
          signature: readFileSync(join(SIGNED, 'file.ed')).toString('base64'),
        } },
      }));
    } else {
      released.then(() => res.end(installer));
    }
  });
  cleanups.push(() => { release(); return new Promise((r) => server.close(r)); });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    endpoint: `http://127.0.0.1:${server.address().port}/app/latest.json`, release,
  })));
}

// The first document listens for clicks (channel 1), opens the microphone
// (2) and starts downloading the update (3), then reloads. The second takes
// channels 1 to 3 for itself, and reports what reached them when the old
// notification's click reaches its own listener, which the bridge serves
// after the old document's.
const SCENARIO = `
  if (!sessionStorage.getItem('reloaded')) {
    const channels = [];
    const channel = T.channel;
    T.channel = (onEvent) => { const c = channel(onEvent); channels.push(c.id); return c; };
    await T.notification.onAction(() => {});
    let heard;
    const level = new Promise((resolve) => { heard = resolve; });
    await T.voice.openMicrophone((e) => { if (e && e.event === 'level') heard(); });
    await level;
    const shown = await T.notification.sendNotification({ title: 'Avant', body: 'le rechargement' });
    const update = await T.updater.check();
    sessionStorage.setItem('reloaded', '1');
    update.download(() => {});
    report('old', { channels, shown });
    location.reload();
  } else {
    const got = [];
    const mine = [1, 2, 3].map(() => T.channel((e) => got.push(e)));
    await T.notification.onAction(() => report('clicked', got));
    report('new', { channels: mine.map((c) => c.id), version: await T.app.getVersion() });
  }
`;

test('a reloaded page gets nothing owed to the document before it, whose microphone is let go', { skip, timeout: 120_000 }, async () => {
  const update = await heldUpdate();
  const { app, entries, report } = launchScenario(desktop, cleanups, SCENARIO, {
    exe: EXE,
    env: {
      ...pulse.env,
      OSTREL_TEST_UPDATE_ENDPOINT: update.endpoint,
      OSTREL_TEST_UPDATE_PUBKEY: readFileSync(join(SIGNED, 'a.pub')).toString('base64'),
    },
  });

  const old = await report('old');
  assert.deepEqual(old.channels, [1, 2, 3]);
  assert.deepEqual(await report('new'), { channels: [1, 2, 3], version: '0.1.0' });
  await waitFor(() => pulse.sourceOutputs() === '', { what: `the capture closed: ${pulse.sourceOutputs()}` });

  // The download finishes (its progress on channel 3) and is answered,
  // then the old notification is clicked (channel 1); the microphone's
  // levels (channel 2) would have come meanwhile.
  update.release();
  const download = await waitFor(() => entries().find((e) => e.cmd === 'updater.download'), { what: 'download ended' });
  assert.equal(download.outcome, 'dropped');
  const notification = service.calls('Notify').find((n) => n.summary === 'Avant');
  service.send(`invoke ${notification.id} default`);
  assert.deepEqual(await report('clicked'), []);
  await app.kill();
});
