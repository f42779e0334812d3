// The room dialog in the real page: creation of text and voice rooms by any
// member, editing and deletion by an administrator, what is sent, what
// opens, and the server's refusals.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setup } from './conv-harness.mjs';

const dialogOpen = (page) => page.evaluate(() => document.getElementById('channel-dialog').open);
const toasts = (page) => page.evaluate(() => [...document.querySelectorAll('#toasts .toast')].map((t) => t.textContent));

// One member in the browser (an administrator when asked), a bot, a room.
async function world(t, { admin = false } = {}) {
  const w = await setup();
  t.after(() => w.close());
  const ana = await w.bot('ana');
  const bob = await w.device('bob');
  if (admin) w.srv.state.users.get(bob.id).isAdmin = true;
  const r = await w.room('général', { members: [ana, bob] });
  await ana.connect();
  await bob.start();
  await bob.page.waitForFunction((id) => window.__c.S.current === id, r.id);
  w.control.clearLog();
  return { w, ana, bob, r, page: bob.page };
}

test('creation by a member: blank names, trimmed fields, Enter creates, the new text room opens, a voice room does not', async (t) => {
  const { w, bob, r, page } = await world(t);
  const creates = () => w.control.framesIn('channel:create', 'bob');
  // a member who is not an administrator: both "+" buttons, no edit button
  assert.equal(await page.isVisible('#new-channel'), true);
  assert.equal(await page.isVisible('#new-voice'), true);
  assert.equal(await page.isHidden('#edit-channel'), true);

  await page.click('#new-channel');
  assert.deepEqual(await page.evaluate(() => ({
    title: document.getElementById('channel-dialog-title').textContent,
    submit: document.getElementById('channel-submit').textContent,
    topic: !document.getElementById('topic-field').hidden,
    del: !document.getElementById('delete-channel').hidden,
    placeholder: document.querySelector('#channel-form [name=name]').placeholder,
  })), { title: 'Nouveau salon', submit: 'Créer le salon', topic: true, del: false, placeholder: 'jeux-video' });
  await page.fill('#channel-form [name=name]', '   ');
  await page.click('#channel-submit');
  assert.equal(await page.textContent('#channel-form .form-error'), 'Donne un nom au salon.');
  assert.equal(await dialogOpen(page), true);

  // Enter in a field takes the form's own action, not the first button ("Annuler")
  await page.fill('#channel-form [name=name]', '  jeux  ');
  await page.fill('#channel-form [name=topic]', ' on joue ');
  await page.press('#channel-form [name=topic]', 'Enter');
  await w.control.waitFor(() => creates().length, { what: 'channel:create' });
  assert.deepEqual(creates(), [{ t: 'channel:create', name: 'jeux', topic: 'on joue', kind: 'text' }]);
  assert.equal(await dialogOpen(page), false);
  // the server names bob as the creator: the room opens on his client
  await page.waitForFunction(() => document.getElementById('channel-name').textContent === 'jeux');
  const jeux = await page.evaluate(() => window.__c.S.current);
  assert.notEqual(jeux, r.id);

  // a voice room: no topic shown, an empty one sent, "voice", not opened
  await page.click('#new-voice');
  assert.deepEqual(await page.evaluate(() => ({
    title: document.getElementById('channel-dialog-title').textContent,
    topic: !document.getElementById('topic-field').hidden,
    placeholder: document.querySelector('#channel-form [name=name]').placeholder,
    error: document.querySelector('#channel-form .form-error').textContent,
  })), { title: 'Nouveau salon vocal', topic: false, placeholder: 'soirée-jeux', error: '' });
  await page.fill('#channel-form [name=name]', 'soirée');
  await page.press('#channel-form [name=name]', 'Enter');
  await w.control.waitFor(() => creates().length === 2, { what: 'second channel:create' });
  assert.deepEqual(creates()[1], { t: 'channel:create', name: 'soirée', topic: '', kind: 'voice' });
  await page.waitForFunction(() => [...window.__c.S.channels.values()].some((c) => c.kind === 'voice' && c.name === 'soirée'));
  assert.equal(await page.evaluate(() => window.__c.S.current), jeux);

  // "Annuler", Escape and a click beside the dialog send nothing
  for (const close of [
    () => page.click('#channel-form button[value=cancel]'),
    () => page.keyboard.press('Escape'),
    () => page.mouse.click(5, 5),
  ]) {
    await page.click('#new-channel');
    await page.fill('#channel-form [name=name]', 'rien');
    await close();
    await page.waitForFunction(() => !document.getElementById('channel-dialog').open);
  }
  await page.waitForTimeout(200);
  assert.equal(creates().length, 2);
  assert.equal(bob.problems.length, 0, bob.problems.join('\n'));
});

test('offline, the dialog keeps what was typed; a refusal shows the server\'s text', async (t) => {
  const { w, r, page } = await world(t);
  w.control.fail('/ws', { refuse: true });
  w.control.closeUser('bob', 4000);
  await page.waitForFunction(() => !window.__c.S.connected);
  await page.click('#new-channel');
  await page.fill('#channel-form [name=name]', 'plus tard');
  await page.click('#channel-submit');
  assert.ok((await toasts(page)).includes('Pas de connexion. Réessaie dans un instant.'));
  assert.equal(await dialogOpen(page), true);
  assert.equal(await page.inputValue('#channel-form [name=name]'), 'plus tard');
  w.control.clearFailure('/ws');
  await page.evaluate(() => window.__c.ctx.link.wake());
  await page.waitForFunction(() => window.__c.S.connected);
  await page.click('#channel-submit');
  await w.control.waitFor(() => w.control.framesIn('channel:create', 'bob').length, { what: 'channel:create' });
  assert.equal(await dialogOpen(page), false);

  // the server refuses an edit by a member who is not an administrator
  await page.evaluate((id) => window.__c.ctx.events.emit('room:edit-request', { id }), r.id);
  await page.fill('#channel-form [name=name]', 'à moi');
  await page.click('#channel-submit');
  await page.waitForFunction(() => [...document.querySelectorAll('#toasts .toast')].some((el) => el.textContent === 'Réservé aux admins.'));
  assert.equal(await dialogOpen(page), false);
  assert.equal(await page.evaluate((id) => window.__c.S.channels.get(id).name, r.id), 'général');
});

test('an administrator edits a room, and deletes it only after confirming', async (t) => {
  const { w, r, page } = await world(t, { admin: true });
  w.srv.state.channels.get(r.id).topic = '';
  const voice = await w.room('<salon>', { kind: 'voice' });
  // a reconnection brings the voice room with the next ready frame
  w.control.closeUser('bob', 4000);
  await page.waitForFunction((id) => window.__c.S.connected && window.__c.S.channels.has(id), voice.id);
  await page.waitForSelector('#edit-channel', { state: 'visible' });

  await page.click('#edit-channel');
  assert.deepEqual(await page.evaluate(() => ({
    title: document.getElementById('channel-dialog-title').textContent,
    submit: document.getElementById('channel-submit').textContent,
    del: !document.getElementById('delete-channel').hidden,
    name: document.querySelector('#channel-form [name=name]').value,
    topic: document.querySelector('#channel-form [name=topic]').value,
  })), { title: 'Modifier #général', submit: 'Enregistrer', del: true, name: 'général', topic: '' });
  await page.fill('#channel-form [name=topic]', '  pour tout le monde ');
  await page.press('#channel-form [name=name]', 'Enter');
  await w.control.waitFor(() => w.control.framesIn('channel:update', 'bob').length, { what: 'channel:update' });
  assert.deepEqual(w.control.framesIn('channel:update', 'bob'), [{ t: 'channel:update', id: r.id, name: 'général', topic: 'pour tout le monde' }]);
  await page.waitForFunction(() => document.getElementById('channel-topic').textContent === 'pour tout le monde');

  // deletion: the room dialog closes first; "Annuler" leaves everything
  await page.click('#edit-channel');
  await page.click('#delete-channel');
  assert.equal(await dialogOpen(page), false);
  assert.equal(await page.textContent('#confirm-text'), 'Supprimer #général et tous ses messages ? C’est définitif.');
  assert.equal(await page.textContent('#confirm-ok'), 'Supprimer le salon');
  await page.click('#confirm-dialog button[value=cancel]');
  await page.waitForTimeout(200);
  assert.equal(await dialogOpen(page), false);
  assert.deepEqual(w.control.framesIn('channel:delete', 'bob'), []);

  // a voice room's edit button: its own title, its hidden topic sent as it is
  w.srv.state.channels.get(voice.id).topic = '';
  await page.evaluate((id) => window.__c.ctx.events.emit('room:edit-request', { id }), voice.id);
  assert.equal(await page.textContent('#channel-dialog-title'), 'Modifier le salon vocal <salon>');
  assert.equal(await page.isHidden('#topic-field'), true);
  await page.click('#delete-channel');
  assert.equal(await page.textContent('#confirm-text'), 'Supprimer le salon vocal <salon> ? Les personnes dedans seront déconnectées.');
  await page.click('#confirm-ok');
  await w.control.waitFor(() => w.control.framesIn('channel:delete', 'bob').length, { what: 'channel:delete' });
  assert.deepEqual(w.control.framesIn('channel:delete', 'bob'), [{ t: 'channel:delete', id: voice.id }]);
  await page.waitForFunction((id) => !window.__c.S.channels.has(id), voice.id);
});

test('the end of a login closes the room dialog and forgets what was typed', async (t) => {
  const { page } = await world(t);
  await page.click('#new-channel');
  await page.fill('#channel-form [name=name]', 'secret');
  await page.evaluate(() => window.__c.ctx.session.endLogin());
  await page.waitForSelector('#auth', { state: 'visible' });
  assert.equal(await dialogOpen(page), false);
  assert.equal(await page.inputValue('#channel-form [name=name]'), '');
});
