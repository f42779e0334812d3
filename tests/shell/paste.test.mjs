// Pasting into the message field of the program's own window, with the
// clipboard held by another program as GTK programs hold it: a text goes
// into the field as it is and uploads nothing; a picture (offered as PNG,
// JPEG, BMP…) inserts nothing and starts its upload, with Ctrl+V as with
// the field's « Coller ». The engine's paste event carries neither, so
// this is the path the program really takes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  startTestDesktop, startHelper, makeHome, launch, findWindow, windowInfo, waitFor, shellPath, runCleanups, clientPageScript,
} from '../support/shell.mjs';

const LIMIT = 180_000;
const EXE = shellPath('ostrel-client-testhooks');

let desktop;
let server;
const cleanups = [];
before(async () => ({ desktop, server } = await startTestDesktop(cleanups, { server: true })));
after(() => runCleanups(cleanups));

// Takes the clipboard with ostrel-clipboard-owner; it stays the owner until
// stopped.
const own = async (...args) => (await startHelper(desktop, cleanups, 'ostrel-clipboard-owner', args)).stop;

test('a pasted text goes into the field; a pasted picture inserts nothing and is uploaded, also through « Coller »', { timeout: LIMIT }, async () => {
  const { srv, control } = server;
  const password = 'mot de passe de test';
  await control.addUser({ username: 'alice', password });
  srv.addChannel({ kind: 'text', name: 'g' });

  const home = makeHome();
  cleanups.push(() => home.remove());
  const script = join(home.dir, 'scenario.js');
  // The page reports the field after each paste, and the upload bar once
  // the upload is done.
  writeFileSync(script, clientPageScript(server.url, `
    await signIn('alice', ${JSON.stringify(password)});
    const input = await until(() => { const i = document.getElementById('input'); return i && i.offsetParent && !i.disabled && i; });
    input.focus();
    report({ step: 'ready' });
    await until(() => input.value);
    report({ step: 'text', value: input.value });
    const bar = document.getElementById('upload-preview');
    const img = await until(() => !bar.hidden && /prêt à envoyer/.test(bar.textContent) && bar.querySelector('img'));
    await until(() => img.complete && img.naturalWidth);
    report({ step: 'picture', value: input.value, name: bar.querySelector('.info b').textContent,
      size: img.naturalWidth + 'x' + img.naturalHeight });
    // Once more, through the field's own menu (« Coller »).
    bar.querySelector('button').click();
    await until(() => bar.hidden);
    const r = input.getBoundingClientRect();
    report({ step: 'again', x: String(Math.round(r.left + 20)), y: String(Math.round(r.top + r.height / 2)) });
    await until(() => !bar.hidden && /prêt à envoyer/.test(bar.textContent));
    report({ step: 'menu', value: input.value, name: bar.querySelector('.info b').textContent });`));
  const app = launch(desktop, { exe: EXE, home, env: { OSTREL_TEST_PAGE_SCRIPT: script } });
  cleanups.push(() => app.kill('SIGKILL'));
  const reports = () => control.requests('/t/report').map((r) => r.query);
  const step = (name) => waitFor(() => reports().find((q) => q.step === name || q.error), {
    timeout: 60_000, what: () => `step ${name}; reports: ${JSON.stringify(reports())}; output: ${app.output()}`,
  }).then((q) => (assert.equal(q.error, undefined, q.error), q));
  const id = await findWindow(desktop, app.pid);
  await waitFor(async () => (await windowInfo(desktop, id)).mapped, { what: 'window shown' });
  await step('ready');
  // A real Ctrl+V in the window: a paste the user made.
  const paste = async () => {
    await desktop.x('xdotool', ['windowactivate', '--sync', id]);
    await desktop.x('xdotool', ['key', '--clearmodifiers', 'ctrl+v']);
  };

  let release = await own('--text', 'bonjour à tous');
  await paste();
  assert.equal((await step('text')).value, 'bonjour à tous');
  await release();

  release = await own('--picture', '5x4');
  await paste();
  const { value, name, size } = await step('picture');
  assert.deepEqual({ value, name, size }, { value: 'bonjour à tous', name: 'image.png', size: '5x4' });
  // One upload, of the picture: the text pasted before started none.
  assert.equal(control.requests('/api/upload').length, 1);

  // A right click in the field, then « Coller » (Couper and Copier are
  // inactive without a selection: the first key goes to it).
  const { x, y } = await step('again');
  await desktop.x('xdotool', ['mousemove', '--window', id, x, y, 'click', '3']);
  await waitFor(() => /ostrel-test: menu \[.*Coller.*\]/.test(app.output()), { what: () => `the menu; ${app.output()}` });
  await desktop.x('xdotool', ['key', 'Down', 'Return']);
  const again = await step('menu');
  assert.deepEqual([again.value, again.name], ['bonjour à tous', 'image.png']);
  assert.equal(control.requests('/api/upload').length, 2);
  await release();
  assert.ok(app.alive(), app.output());
  await app.kill();
});
