// Saving an attachment: the page turns the decrypted file into a "blob:"
// address and clicks a link to it with `download` set to the sender's file
// name. The program must save the bytes in the user's download folder under
// a safe name, never replace an existing file, and save nothing that did
// not come from its own page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { writeFileSync, readFileSync, readdirSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { startTestDesktop, makeHome, launch, waitFor, shellPath, runCleanups } from '../support/shell.mjs';

const EXE = shellPath('ostrel-testhooks');

let desktop;
const cleanups = [];
before(async () => ({ desktop } = await startTestDesktop(cleanups)));
after(() => runCleanups(cleanups));

// A user whose download folder (not yet created) is set in user-dirs.dirs.
function user() {
  const home = makeHome();
  cleanups.push(() => home.remove());
  writeFileSync(join(home.env.XDG_CONFIG_HOME, 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Téléchargements"\n');
  return { home, downloads: join(home.dir, 'Téléchargements') };
}

// Starts the program with a page script that saves files as the page does.
function start(home, body, env = {}) {
  const script = join(home.dir, `scenario-${Date.now()}.js`);
  writeFileSync(script, `(async () => {
    const save = (href, name) => {
      const a = document.createElement('a');
      a.href = href;
      a.download = name;
      document.body.append(a);
      a.click();
      a.remove();
    };
    const blob = (bytes) => URL.createObjectURL(new Blob([Uint8Array.from(bytes)], { type: 'application/octet-stream' }));
    ${body}
  })();`);
  const app = launch(desktop, { exe: EXE, home, env: { OSTREL_TEST_PAGE_SCRIPT: script, ...env } });
  cleanups.push(() => app.kill('SIGKILL'));
  return app;
}

const list = (dir) => (existsSync(dir) ? readdirSync(dir).sort() : []);

test('an attachment is saved under its safe name, and a second save of the same name gets " (1)"', async () => {
  const { home, downloads } = user();
  // Bytes that are not text: nothing may transcode them on the way.
  const first = Buffer.from([0, 255, 0xc3, 0x28, 10, 13, 0x41, 0x80]);
  const second = Buffer.from('second contenu');

  // A link to anything but the page's own blob: addresses is not saved,
  // even with `download` (neither a data: address nor a file of the page
  // itself), and the window stays on the page: the attachment clicked
  // after them is saved.
  let app = start(home, `
    save('data:text/plain,pas%20de%20ceci', 'data.txt');
    save('/fonts/OFL.txt', 'licence.txt');
    setTimeout(() => save(blob(${JSON.stringify([...first])}), '../evil name.txt'), 1000);
  `);
  const saved = join(downloads, 'evil name.txt');
  await waitFor(() => existsSync(saved) && readFileSync(saved).equals(first),
    { timeout: 30000, what: `the first save; folder: ${list(downloads)}; output: ${app.output()}` });
  await new Promise((r) => setTimeout(r, 500));
  assert.deepEqual(list(downloads), ['evil name.txt'], 'only the attachment, no placeholder or partial file');
  assert.ok(app.alive(), app.output());
  await app.kill();

  app = start(home, `save(blob(${JSON.stringify([...second])}), '../evil name.txt');`);
  const again = join(downloads, 'evil name (1).txt');
  await waitFor(() => existsSync(again) && readFileSync(again).equals(second),
    { timeout: 30000, what: `the second save; folder: ${list(downloads)}; output: ${app.output()}` });
  assert.deepEqual(readFileSync(saved), first, 'the first file is untouched');
  assert.deepEqual(list(downloads), ['evil name (1).txt', 'evil name.txt']);
  assert.ok(app.alive(), app.output());
  await app.kill();
});

test('a download that does not come from the page is cancelled and leaves nothing behind', async () => {
  const { home, downloads } = user();
  // A server that offers a file as an attachment and then holds the
  // transfer open: only a cancelled download closes it.
  let asked = false;
  let closed;
  const cancelled = new Promise((r) => { closed = r; });
  const server = createServer((req, res) => {
    asked = true;
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-disposition': 'attachment; filename="autre.txt"' });
    res.write(Buffer.alloc(64 * 1024, 'x'));
    res.on('close', closed);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  cleanups.push(() => { server.closeAllConnections(); return new Promise((r) => server.close(r)); });

  // The test build lets the window leave the page once, for this address.
  const app = start(home, '', { OSTREL_TEST_LOAD_URL: `http://127.0.0.1:${server.address().port}/fichier` });
  await waitFor(() => asked, { timeout: 30000, what: `the request; output: ${app.output()}` });
  let timer;
  await Promise.race([cancelled, new Promise((_, fail) => {
    timer = setTimeout(() => fail(new Error(`not cancelled; folder: ${list(downloads)}; output: ${app.output()}`)), 15000);
  })]).finally(() => clearTimeout(timer));
  assert.deepEqual(list(downloads), []);
  assert.ok(app.alive(), app.output());
  await app.kill();
});

test('a download folder that cannot be made saves nothing and the program carries on', async () => {
  const { home } = user();
  writeFileSync(join(home.dir, 'pas-un-dossier'), 'x');
  writeFileSync(join(home.env.XDG_CONFIG_HOME, 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/pas-un-dossier/dl"\n');
  const app = start(home, `save(blob([1, 2, 3]), 'a.txt');`);
  await waitFor(() => /Ostrel: dossier de téléchargement .*pas-un-dossier\/dl/.test(app.output()),
    { timeout: 30000, what: `the failure; output: ${app.output()}` });
  await new Promise((r) => setTimeout(r, 500));
  assert.ok(app.alive(), app.output());
  assert.deepEqual(list(home.dir).filter((n) => n.startsWith('a')), []);
  await app.kill();
});
