// The administration block in the real page: who sees it, the member list
// and its order, invitation links copied to the clipboard, and the removal
// of a member, seen from both sides.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setup } from './conv-harness.mjs';

const toastShown = (page, text) => page.waitForFunction((x) => [...document.querySelectorAll('#toasts .toast')].some((el) => el.textContent === x), text);
const toasts = (page) => page.evaluate(() => [...document.querySelectorAll('#toasts .toast')].map((t) => t.textContent));
const memberRows = (page) => page.evaluate(() => [...document.querySelectorAll('#admin-members li')].map((li) => {
  const btn = li.querySelector('button');
  return [li.querySelector('.who').textContent, btn ? `${btn.textContent}:${btn.dataset.remove}` : li.lastElementChild.textContent];
}));

// ana administers from the browser; carl is a member in another browser
// context; other members only exist on the server.
async function world(t) {
  const w = await setup();
  t.after(() => w.close());
  const bot = await w.bot('zed');
  const ana = await w.device('ana');
  w.srv.state.users.get(ana.id).isAdmin = true;
  const carl = await w.device('carl');
  const r = await w.room('général', { members: [bot, ana, carl] });
  await bot.connect();
  await ana.start();
  await carl.start();
  w.control.clearLog();
  return { w, ana, carl, r, page: ana.page };
}

test('the member list: French order, equal names in the order known, "toi", removed members left out; members see no block', async (t) => {
  const w = await setup();
  t.after(() => w.close());
  const names = ['zoé', 'émile', 'Adam', 'Emile', 'parti'];
  const ids = Object.fromEntries(names.map((n) => [n, w.srv.addAccount({ username: n }).id]));
  w.srv.state.users.get(ids.parti).removed = true;
  const ana = await w.device('ana');
  w.srv.state.users.get(ana.id).isAdmin = true;
  const bob = await w.device('bob');
  await ana.start();
  await bob.start();

  await ana.page.click('#open-settings');
  assert.equal(await ana.page.isVisible('#admin-block'), true);
  assert.deepEqual(await memberRows(ana.page), [
    ['Adam', `Retirer:${ids.Adam}`], ['ana', 'toi'], ['bob', `Retirer:${bob.id}`],
    ['émile', `Retirer:${ids['émile']}`], ['Emile', `Retirer:${ids.Emile}`], ['zoé', `Retirer:${ids['zoé']}`],
  ]);
  // a user frame reaches the open list (a new name)
  w.control.push('all', { t: 'user', user: { id: ids.Adam, username: 'Yann' } });
  await ana.page.waitForFunction(() => [...document.querySelectorAll('#admin-members .who')].map((el) => el.textContent).join() === 'ana,bob,émile,Emile,Yann,zoé');

  // bob is a member: no block, no list, no edit button, even after user frames
  await bob.page.click('#open-settings');
  assert.equal(await bob.page.isHidden('#admin-block'), true);
  assert.equal(await bob.page.isHidden('#edit-channel'), true);
  assert.equal(await bob.page.evaluate(() => document.getElementById('admin-members').childElementCount), 0);
  assert.deepEqual(ana.problems.concat(bob.problems), []);
});

test('an invitation link is made, copied to the clipboard, and hidden at the next opening', async (t) => {
  const { w, ana, page } = await world(t);
  await ana.context.grantPermissions(['clipboard-read', 'clipboard-write']);
  await page.click('#open-settings');
  assert.equal(await page.isHidden('#invite-out'), true);
  await page.click('#make-invite');
  await page.waitForSelector('#invite-out', { state: 'visible' });
  const url = await page.inputValue('#invite-url');
  assert.match(url, /\?invite=[A-Za-z0-9_-]+$/);
  assert.deepEqual(w.control.requests('/api/invites').map((q) => q.method), ['POST']);
  assert.equal(await page.textContent('#copy-invite'), 'Copier');
  await page.click('#copy-invite');
  await toastShown(page, 'Lien copié. Envoie-le à ton ami.');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), url);

  // a clipboard that refuses: the link is selected for a manual copy
  await page.evaluate(() => { navigator.clipboard.writeText = () => Promise.reject(new DOMException('no', 'NotAllowedError')); });
  await page.click('#copy-invite');
  await toastShown(page, 'Copie impossible ici : sélectionne le lien et copie-le à la main.');
  assert.equal(await page.evaluate(() => {
    const el = document.getElementById('invite-url');
    return document.activeElement === el && el.selectionStart === 0 && el.selectionEnd === el.value.length;
  }), true);

  await page.keyboard.press('Escape');
  await page.click('#open-settings');
  assert.equal(await page.isHidden('#invite-out'), true);

  // the server refuses a new link: its text, the box stays as it was
  w.control.fail('/api/invites', { status: 429, body: { error: 'Trop de liens.' } });
  await page.click('#make-invite');
  await toastShown(page, 'Trop de liens.');
  assert.equal(await page.isHidden('#invite-out'), true);
});

test('an invitation link with right-to-left parts reads in its order, and is copied as the server gave it', async (t) => {
  const { w, ana, page } = await world(t);
  await ana.context.grantPermissions(['clipboard-read', 'clipboard-write']);
  const link = 'https://دعوة.example/سلام/123/נכנס/45/?invite=abc';
  w.control.fail('/api/invites', { status: 200, body: { url: link } });
  await page.click('#open-settings');
  await page.click('#make-invite');
  await page.waitForSelector('#invite-out', { state: 'visible' });
  // The field's text laid out as the field lays it out (its direction, its
  // font) in a block of its own, where each part's box can be measured:
  // the parts stand left to right.
  const order = await page.evaluate(() => {
    const input = /** @type {HTMLInputElement} */ (document.getElementById('invite-url'));
    const style = getComputedStyle(input);
    const mirror = document.createElement('div');
    Object.assign(mirror.style, { position: 'fixed', top: '0', left: '0', whiteSpace: 'pre', font: style.font,
      direction: style.direction, unicodeBidi: style.unicodeBidi });
    mirror.textContent = input.value;
    document.body.append(mirror);
    const text = mirror.firstChild;
    const boxes = [];
    for (const m of input.value.matchAll(/[\p{L}\p{M}\p{N}]+|[^\u2066-\u2069]/gu)) {
      const r = document.createRange();
      r.setStart(text, m.index);
      r.setEnd(text, m.index + m[0].length);
      const rects = [...r.getClientRects()].filter((b) => b.width > 0);
      boxes.push({ what: m[0], left: Math.min(...rects.map((b) => b.left)), right: Math.max(...rects.map((b) => b.right)) });
    }
    mirror.remove();
    for (let i = 1; i < boxes.length; i++) {
      if (boxes[i].left < boxes[i - 1].right - 1) return `«${boxes[i].what}» stands before «${boxes[i - 1].what}»`;
    }
    return boxes.map((b) => b.what).join('');
  });
  assert.equal(order, link);
  // « Copier », and a copy by hand of the whole field or of a part of it
  await page.click('#copy-invite');
  await toastShown(page, 'Lien copié. Envoie-le à ton ami.');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), link);
  for (const [part, expected] of [[null, link], [['سلام', '123'], 'سلام/123']]) {
    await page.evaluate(() => navigator.clipboard.writeText(''));
    await page.evaluate((words) => {
      const input = /** @type {HTMLInputElement} */ (document.getElementById('invite-url'));
      input.focus();
      // all of it, or from the start of one word to the end of another
      if (!words) input.select();
      else input.setSelectionRange(input.value.indexOf(words[0]), input.value.indexOf(words[1]) + words[1].length);
    }, part);
    await page.keyboard.press('Control+C');
    await page.waitForFunction((x) => navigator.clipboard.readText().then((c) => c === x), expected, { timeout: 5000 })
      .catch(() => {});
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), expected, `copied ${part ? part.join('…') : 'all'}`);
  }
});

test('on a touch screen with sharing the link is shared; the capability is checked at each press', async (t) => {
  const { ana, page } = await world(t);
  const cdp = await ana.context.newCDPSession(page);
  await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 1 });
  await page.evaluate(() => {
    window.__shared = [];
    navigator.share = (data) => { window.__shared.push(data); return Promise.reject(new DOMException('cancelled', 'AbortError')); };
  });
  await page.click('#open-settings');
  await page.click('#make-invite');
  await page.waitForSelector('#invite-out', { state: 'visible' });
  assert.equal(await page.textContent('#copy-invite'), 'Partager');
  const url = await page.inputValue('#invite-url');
  await page.click('#copy-invite');
  await page.waitForFunction(() => window.__shared.length === 1);
  assert.deepEqual(await page.evaluate(() => window.__shared), [{ title: 'Ostrel', text: 'Rejoins-nous sur Ostrel', url }]);
  // a cancelled share says nothing
  await page.waitForTimeout(200);
  assert.deepEqual(await toasts(page), []);
  // sharing gone since the link was made: the press copies instead
  await page.evaluate(() => { delete navigator.share; navigator.clipboard.writeText = () => Promise.resolve(); });
  await page.click('#copy-invite');
  await toastShown(page, 'Lien copié. Envoie-le à ton ami.');
  assert.equal(await page.evaluate(() => window.__shared.length), 1);
});

test('a removal asks first, then ends the member\'s access; the name goes from the lists', async (t) => {
  const { w, carl, page } = await world(t);
  const removals = () => w.control.requests('/api/users/remove');
  await page.click('#open-settings');
  await page.click(`#admin-members [data-remove="${carl.id}"]`);
  assert.equal(await page.evaluate(() => document.getElementById('settings-dialog').open), false);
  assert.equal(await page.textContent('#confirm-text'), 'Retirer carl ? Ses messages restent, mais il ou elle ne pourra plus se connecter.');
  assert.equal(await page.textContent('#confirm-ok'), 'Retirer');
  await page.click('#confirm-dialog button[value=cancel]');
  await page.waitForTimeout(200);
  assert.deepEqual(removals(), []);
  assert.equal(await page.evaluate(() => document.getElementById('settings-dialog').open), false);

  // the server fails: its text, no "retiré"
  w.control.fail('/api/users/remove', { status: 500, raw: '' }, { times: 1 });
  await page.click('#open-settings');
  await page.click(`#admin-members [data-remove="${carl.id}"]`);
  await page.click('#confirm-ok');
  await toastShown(page, 'Erreur du serveur. Réessaie.');
  assert.ok(!(await toasts(page)).includes('carl a été retiré.'));
  assert.equal(await carl.page.isVisible('#app'), true);

  await page.click('#open-settings');
  await page.click(`#admin-members [data-remove="${carl.id}"]`);
  await page.click('#confirm-ok');
  await toastShown(page, 'carl a été retiré.');
  await carl.page.waitForSelector('#auth', { state: 'visible' });
  assert.equal(await carl.page.textContent('#auth-lede'), 'Ton accès a été retiré.');
  await page.waitForFunction((id) => !document.querySelector(`#members [data-user="${id}"]`), carl.id);
  await page.click('#open-settings');
  assert.ok(!(await memberRows(page)).some(([name]) => name === 'carl'));

  // carl cannot come back: the token is gone here and refused by the server
  await carl.page.reload();
  await carl.page.waitForSelector('#auth', { state: 'visible' });
  await carl.page.waitForTimeout(300);
  assert.equal(await carl.page.isHidden('#app'), true);
  assert.equal(w.srv.clientsOf(carl.id).length, 0);
});

test('the end of a login leaves no link or member list in the page', async (t) => {
  const { page } = await world(t);
  await page.click('#open-settings');
  await page.click('#make-invite');
  await page.waitForSelector('#invite-out', { state: 'visible' });
  await page.evaluate(() => window.__c.ctx.session.endLogin());
  await page.waitForSelector('#auth', { state: 'visible' });
  assert.deepEqual(await page.evaluate(() => ({
    url: document.getElementById('invite-url').value,
    rows: document.getElementById('admin-members').childElementCount,
    block: document.getElementById('admin-block').hidden,
    picker: document.getElementById('color-picker').childElementCount,
    open: document.getElementById('settings-dialog').open,
  })), { url: '', rows: 0, block: true, picker: 0, open: false });
});
