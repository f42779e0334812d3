// Saving an attachment: the page turns the decrypted file into a "blob:"
// address and clicks a link to it with `download` set to the sender's file
// name. The program must save the bytes in the user's download folder under
// a safe name, never replace an existing file, and save nothing that did
// not come from its own page. A notification names the saved file and its
// folder, and a click on it shows the folder; a failed save says so.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { writeFileSync, readFileSync, readdirSync, existsSync, chmodSync, mkdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { join } from 'node:path';
import { startTestDesktop, startHelper, makeHome, launch, waitFor, shellPath, runCleanups } from '../support/shell.mjs';

const EXE = shellPath('ostrel-testhooks');

let desktop;
let notifications;
const cleanups = [];
before(async () => {
  ({ desktop } = await startTestDesktop(cleanups));
  notifications = await startHelper(desktop, cleanups, 'ostrel-fake-notifications', ['--caps', 'body,actions']);
});
after(() => runCleanups(cleanups));

// A name as a notice shows it, isolated from the sentence around it; a
// folder, laid out left to right with each of its parts isolated.
const isolated = (name) => `\u2068${name}\u2069`;
const isolatedFolder = (path) => `\u2066${path.split('/').map((part) => (part ? isolated(part) : '')).join('/')}\u2069`;

// The notification the program sent with this body, after the left-to-right
// mark that begins the sentence.
const notified = (body) => waitFor(() => notifications.calls('Notify').find((n) => n.body === `\u200e${body}`),
  { what: `a notification "${body}"; got ${JSON.stringify(notifications.calls('Notify').map((n) => [n.summary, n.body]))}` });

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
    { timeout: 30000, what: () => `the first save; folder: ${list(downloads)}; output: ${app.output()}` });
  await new Promise((r) => setTimeout(r, 500));
  assert.deepEqual(list(downloads), ['evil name.txt'], 'only the attachment, no placeholder or partial file');
  assert.ok(app.alive(), app.output());
  await app.kill();

  const note = await notified(`${isolated('evil name.txt')} dans ${isolatedFolder('~/Téléchargements')}`);
  assert.equal(note.summary, 'Fichier enregistré');
  assert.equal(note.app_name, 'Ostrel');
  assert.deepEqual(note.actions, ['default', 'Ouvrir']);
  await app.kill();

  app = start(home, `save(blob(${JSON.stringify([...second])}), '../evil name.txt');`);
  const again = join(downloads, 'evil name (1).txt');
  await waitFor(() => existsSync(again) && readFileSync(again).equals(second),
    { timeout: 30000, what: () => `the second save; folder: ${list(downloads)}; output: ${app.output()}` });
  assert.deepEqual(readFileSync(saved), first, 'the first file is untouched');
  assert.deepEqual(list(downloads), ['evil name (1).txt', 'evil name.txt']);
  // The notification names the file as it was saved, number included; a
  // click shows it in its folder through the desktop's file manager.
  const secondNote = await notified(`${isolated('evil name (1).txt')} dans ${isolatedFolder('~/Téléchargements')}`);
  const manager = await startHelper(desktop, cleanups, 'ostrel-fake-file-manager');
  notifications.send(`invoke ${secondNote.id} default`);
  const shown = await waitFor(() => manager.calls('ShowItems')[0], { what: () => `the file manager's call; ${app.output()}` });
  assert.deepEqual(shown.uris.map((u) => fileURLToPath(u)), [again]);
  await manager.stop();
  assert.ok(app.alive(), app.output());
  await app.kill();
});

test('a right-to-left name and folder stay apart from the sentence of the notice', async () => {
  const home = makeHome();
  cleanups.push(() => home.remove());
  writeFileSync(join(home.env.XDG_CONFIG_HOME, 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/تنزيلات"\n');
  // Raw, the sentence would read "pdf dans ~/تنزيلات.تقرير مالي"; a
  // right-to-left override in the name is replaced as in the saved name.
  const app = start(home, `
    save(blob([1, 2, 3]), 'تقرير مالي.pdf');
    setTimeout(() => save(blob([4]), 'rapport\u202Efdp.exe'), 1000);
  `);
  const downloads = join(home.dir, 'تنزيلات');
  await waitFor(() => list(downloads).length === 2,
    { timeout: 30000, what: () => `the saves; folder: ${list(downloads)}; output: ${app.output()}` });
  const note = await notified(`\u2068تقرير مالي.pdf\u2069 dans \u2066\u2068~\u2069/\u2068تنزيلات\u2069\u2069`);
  assert.equal(note.summary, 'Fichier enregistré');
  await notified(`\u2068rapport_fdp.exe\u2069 dans \u2066\u2068~\u2069/\u2068تنزيلات\u2069\u2069`);
  assert.deepEqual(list(downloads), ['rapport_fdp.exe', 'تقرير مالي.pdf']);
  assert.ok(app.alive(), app.output());
  await app.kill();
});

test('without a file manager on the bus, a click opens the folder with its default program, the name as it is', async () => {
  const home = makeHome();
  cleanups.push(() => home.remove());
  // A folder name a shell would read as commands.
  const folder = join(home.dir, "Mes fichiers; $(touch pris) 'x'");
  writeFileSync(join(home.env.XDG_CONFIG_HOME, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${folder}"\n`);
  const opened = join(home.dir, 'opened.txt');
  const handler = join(home.dir, 'fake-files');
  writeFileSync(handler, `#!/bin/sh\nprintf '%s\\n' "\${LANGUAGE-unset}" "$@" > '${opened}'\n`);
  chmodSync(handler, 0o755);
  const apps = join(home.env.XDG_DATA_HOME, 'applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(join(apps, 'fake-files.desktop'), `[Desktop Entry]\nType=Application\nName=Fichiers\nExec=${handler} %u\nMimeType=inode/directory;\n`);
  writeFileSync(join(home.env.XDG_CONFIG_HOME, 'mimeapps.list'), '[Default Applications]\ninode/directory=fake-files.desktop\n');

  const app = start(home, `save(blob([1, 2, 3]), 'a.txt');`, { LANGUAGE: 'en_GB:en' });
  const note = await notified(`${isolated('a.txt')} dans ${isolatedFolder("~/Mes fichiers; $(touch pris) 'x'")}`);
  notifications.send(`invoke ${note.id} default`);
  await waitFor(() => existsSync(opened), { what: () => `the folder opened; ${app.output()}` });
  // The folder's address as it is, in the user's own language.
  // (GIO hands a local folder over as its path.)
  const [language, address, ...more] = readFileSync(opened, 'utf8').split('\n').filter(Boolean);
  assert.deepEqual([language, address.startsWith('file:') ? fileURLToPath(address) : address, more], ['en_GB:en', folder, []]);
  assert.equal(existsSync(join(home.dir, 'pris')), false);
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

  const notes = notifications.calls('Notify').length;
  // The test build lets the window leave the page once, for this address.
  const app = start(home, '', { OSTREL_TEST_LOAD_URL: `http://127.0.0.1:${server.address().port}/fichier` });
  await waitFor(() => asked, { timeout: 30000, what: () => `the request; output: ${app.output()}` });
  let timer;
  await Promise.race([cancelled, new Promise((_, fail) => {
    timer = setTimeout(() => fail(new Error(`not cancelled; folder: ${list(downloads)}; output: ${app.output()}`)), 15000);
  })]).finally(() => clearTimeout(timer));
  assert.deepEqual(list(downloads), []);
  assert.equal(notifications.calls('Notify').length, notes, 'nothing to say about it');
  assert.ok(app.alive(), app.output());
  await app.kill();
});

test('a download folder that cannot be made saves nothing and the program carries on', async () => {
  const { home } = user();
  writeFileSync(join(home.dir, 'pas-un-dossier'), 'x');
  writeFileSync(join(home.env.XDG_CONFIG_HOME, 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/pas-un-dossier/dl"\n');
  const app = start(home, `save(blob([1, 2, 3]), 'a.txt');`);
  await waitFor(() => /Ostrel: dossier de téléchargement .*pas-un-dossier\/dl/.test(app.output()),
    { timeout: 30000, what: () => `the failure; output: ${app.output()}` });
  const note = await notified(`${isolated('a.txt')} n’a pas pu être enregistré dans ${isolatedFolder('~/pas-un-dossier/dl')}.`);
  assert.equal(note.summary, 'Enregistrement impossible');
  assert.ok(app.alive(), app.output());
  assert.deepEqual(list(home.dir).filter((n) => n.startsWith('a')), []);
  await app.kill();
});
