// A lived-in group for the keyboard and screen-reader tests: alice (an
// administrator, in Chromium) with bruno and chloé (bots); the room
// "général" holds a mention, markup with a spoiler, a reply, reactions,
// alice's own message and a picture; "projets" and a private conversation
// with bruno are unread.
import { setup } from './conv-harness.mjs';
import { PNG } from './attachments-harness.mjs';

export async function livedIn({ viewport } = {}) {
  const w = await setup();
  const bruno = await w.bot('bruno');
  const chloe = await w.bot('chloé');
  const alice = await w.device('alice', { viewport });
  w.srv.state.users.get(alice.id).isAdmin = true;
  const general = await w.room('général', { members: [bruno, chloe, alice] });
  general.ch.topic = 'On parle de tout ici.';
  const projets = await w.room('projets', { members: [bruno, alice] });
  const dm = await w.room('', { kind: 'dm', dmOf: [alice, bruno], members: [alice, bruno] });
  const detente = await w.room('détente', { members: [chloe, alice] });
  const t0 = Date.now() - 3_600_000;
  const said = {};
  said.mention = await general.post(bruno, 'Salut @alice, tu as vu **ça** ? ||la fin du film|| `npm test` https://example.org', t0);
  said.chloe = await general.post(chloe, 'Oui, jeudi ça me va.', t0 + 60_000);
  said.own = await general.post(alice, 'Je prends les billets.', t0 + 120_000);
  said.after = await general.post(bruno, 'Parfait.', t0 + 180_000);
  await projets.post(bruno, '@alice on commence lundi ?', t0);
  await dm.post(bruno, 'Tu as reçu mon message ?', t0);
  await detente.post(chloe, 'Qui vient samedi ?', t0);
  await bruno.connect();
  await chloe.connect();
  await alice.start();
  const { page } = alice;
  await page.waitForFunction((id) => window.__c.S.current === id && window.__c.getBox(id).loaded, general.id);
  said.reply = await bruno.say(general.id, general.keyId, 'Je réponds à chloé', { replyTo: said.chloe.id });
  const file = await bruno.upload(PNG, { name: 'affiche.png', mime: 'image/png', width: 3, height: 2 });
  said.picture = await bruno.say(general.id, general.keyId, 'L’affiche :', { file });
  for (const emoji of ['👍', '🎉']) {
    bruno.send({ t: 'react', id: said.chloe.id, emoji });
    await page.waitForSelector(`#messages .msg[data-id="${said.chloe.id}"] .reaction[data-react="${emoji}"]`);
  }
  await page.waitForFunction((id) => document.querySelector(`#messages .msg[data-id="${id}"] img[data-zoom]`)?.naturalWidth === 3, said.picture.id);
  return { w, page, alice, bruno, chloe, general, projets, dm, detente, said };
}

// Opens a room as a click on it does.
export const openRoom = (page, id) => page.evaluate((c) => window.__c.ctx.events.emit('room:open', { channelId: c }), id);

export const row = (page, id) => page.locator(`#messages .msg[data-id="${id}"]`);

// What holds the focus: its id, or its label and the row it sits in.
export const focused = (page) => page.evaluate(() => {
  const el = document.activeElement;
  if (!el || el === document.body) return 'body';
  const row = el.closest('.msg');
  const what = el.id || el.getAttribute('data-action') || el.getAttribute('data-react') || el.getAttribute('aria-label') || el.tagName.toLowerCase();
  return row ? `${row.getAttribute('data-id')}:${what}` : what;
});
