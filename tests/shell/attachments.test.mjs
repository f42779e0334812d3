// Attachments in the program's own window: a member signs in, a simulated
// member has sent a picture and a file; the picture shows decoded in the
// window and the file card saves the plaintext in the download folder under
// a safe name. The page script of the test build signs in, watches the
// page and reports to the test chat server (its requests are logged there).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { startTestDesktop, makeHome, launch, waitFor, shellPath, runCleanups } from '../support/shell.mjs';
import { addBot, Bot } from '../support/bot.mjs';

const LIMIT = 180_000;
// The program with the client page and the test build's page script.
const EXE = shellPath('ostrel-client-testhooks');
// A 3 × 2 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAMAAAACCAIAAAASFvFNAAAAEElEQVR4nGP4z8AAQQxwFgBB0gX7h/C5SAAAAABJRU5ErkJggg==', 'base64');

let desktop;
let server;
const cleanups = [];
before(async () => ({ desktop, server } = await startTestDesktop(cleanups, { server: true })));
after(() => runCleanups(cleanups));

test('a picture from another member shows decoded; a file card saves the plaintext under a safe name', { timeout: LIMIT }, async () => {
  const { control, srv } = server;
  const password = 'mot de passe de test';
  const alice = await control.addUser({ username: 'alice', password });
  const room = srv.addChannel({ kind: 'text', name: 'g' });
  const acc = await addBot(server, 'ana');
  const ana = await new Bot(server.url, acc).connect();
  cleanups.push(() => ana.close());
  const keyId = await ana.newKey(room.id, [{ id: acc.id, publicKey: acc.publicKey }, { id: alice.id, publicKey: alice.publicKey }]);
  const picture = await ana.upload(PNG, { name: 'point.png', mime: 'image/png', width: 3, height: 2 });
  await ana.say(room.id, keyId, 'une photo', { file: picture });
  const text = Buffer.from([0x63, 0x72, 0x0a, 0x00, 0xff, 0xc3, 0xa9]);
  // Control characters in the name (a NUL would end it on the native side)
  // are replaced: the name is saved whole.
  const file = await ana.upload(text, { name: '../compte\u0000rendu\u0007 final.txt', mime: 'text/plain' });
  await ana.say(room.id, keyId, 'le compte rendu', { file });

  const home = makeHome();
  cleanups.push(() => home.remove());
  writeFileSync(join(home.env.XDG_CONFIG_HOME, 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Téléchargements"\n');
  const downloads = join(home.dir, 'Téléchargements');
  const script = join(home.dir, 'scenario.js');
  writeFileSync(script, `(async () => {
    const SERVER = ${JSON.stringify(server.url)};
    const report = (q) => fetch(SERVER + '/t/report?' + new URLSearchParams(q), { credentials: 'omit' }).catch(() => {});
    const until = async (fn) => { for (;;) { const v = fn(); if (v) return v; await new Promise((r) => setTimeout(r, 100)); } };
    const form = await until(() => { const f = document.getElementById('login-form'); return f && !f.closest('[hidden]') && f; });
    form.querySelector('[name=username]').value = 'alice';
    form.querySelector('[name=password]').value = ${JSON.stringify(password)};
    form.requestSubmit();
    report({ step: 'signed-in' });
    const img = await until(() => [...document.querySelectorAll('#messages .attachment img')].find((i) => i.complete && i.naturalWidth > 0));
    report({ picture: img.naturalWidth + 'x' + img.naturalHeight, src: img.getAttribute('src').slice(0, 5) });
    const card = await until(() => document.querySelector('#messages .file-card'));
    card.click();
    report({ clicked: '1' });
  })().catch((e) => fetch(${JSON.stringify(server.url)} + '/t/report?error=' + encodeURIComponent(String(e))));`);

  const app = launch(desktop, { exe: EXE, home, env: { OSTREL_TEST_PAGE_SCRIPT: script } });
  cleanups.push(() => app.kill('SIGKILL'));
  const reports = () => control.requests('/t/report').map((r) => r.query);
  const asked = () => control.requests().map((r) => `${r.method} ${r.path}`).join(', ');
  await waitFor(() => reports().some((q) => q.picture || q.error), { timeout: 90000, what: () => `the picture; requests: ${asked()}; output: ${app.output()}` });
  const shown = reports().find((q) => q.picture);
  assert.ok(shown, JSON.stringify(reports()));
  assert.deepEqual(shown, { picture: '3x2', src: 'blob:' });
  assert.equal(control.requests(`/uploads/${picture.id}`).length, 1);

  const saved = join(downloads, 'compte_rendu_ final.txt');
  await waitFor(() => existsSync(saved) && readFileSync(saved).equals(text),
    { timeout: 30000, what: () => `the saved file; folder: ${existsSync(downloads) ? readdirSync(downloads) : '-'}; output: ${app.output()}` });
  assert.deepEqual(readdirSync(downloads), ['compte_rendu_ final.txt']);
  assert.ok(app.alive(), app.output());
  await app.kill();
});
