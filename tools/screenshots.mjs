// Writes screenshots of the page to screenshots/ (git-ignored): the sign-in
// panel and the application frame filled with sample content, in the light
// and dark themes, at 1280 and 390 pixels of width.
//   node tools/screenshots.mjs
// The page is served from dist/ (app.js from build/page/) with its security policy; build it first
// (node tools/build-page.mjs, or tools/build.sh). The chat server address points nowhere: the
// sample content is put in place by this script, not by a server.
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../tests/support/chromium.mjs';
import { startPageServer } from '../tests/support/page-server.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const outDir = join(root, 'screenshots');
mkdirSync(outDir, { recursive: true });

// Fills the document with a small conversation, built the way the client
// sections build their rows.
function fillSample() {
  const $ = (id) => document.getElementById(id);
  const el = (tag, props = {}, ...kids) => {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(props)) {
      if (k === 'class') e.className = v; else e.setAttribute(k, v);
    }
    e.append(...kids);
    return e;
  };
  const svgOf = (paths) => {
    const s = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    s.setAttribute('viewBox', '0 0 20 20');
    s.setAttribute('aria-hidden', 'true');
    for (const d of paths) {
      const p = document.createElementNS('http://www.w3.org/2000/svg', 'path');
      p.setAttribute('d', d);
      s.append(p);
    }
    return s;
  };
  const chip = (name, color, presence) => {
    const c = el('span', { class: 'chip' }, name[0]);
    if (color != null) c.dataset.color = color;
    if (presence) c.dataset.presence = presence;
    return c;
  };
  const people = [['Camille', 0, 'on'], ['Noé', 1, 'on'], ['Inès', 2, 'off'], ['Yanis', 3, 'on'], ['Léa', 5, 'off']];

  $('auth').hidden = true;
  $('app').hidden = false;
  const rooms = [['général', 'unread', 2], ['annonces', '', 0], ['jeux-video', '', 0], ['photos', 'unread', 0]];
  $('channels').replaceChildren(...rooms.map(([name, cls, badge], i) => {
    const b = el('button', { class: 'channel ' + cls, type: 'button' }, el('span', { class: 'hash' }, '#'), el('span', { class: 'name' }, name));
    if (badge) b.append(el('span', { class: 'badge' }, String(badge)));
    if (i === 1) b.setAttribute('aria-current', 'page');
    return el('li', {}, b);
  }));
  const speaker = ['M4 7.5h2.5L10 4.5v11l-3.5-3H4z', 'M13 7.5a3.5 3.5 0 010 5M15.2 5.3a6.6 6.6 0 010 9.4'];
  const vrow = el('div', { class: 'voice-row' }, el('button', { class: 'channel voice here', type: 'button' }, svgOf(speaker), el('span', { class: 'name' }, 'Salon vocal')));
  const vp = el('ul', { class: 'voice-people' },
    el('li', { class: 'voice-person speaking' }, chip('Camille', 0), el('span', { class: 'who' }, 'Camille')),
    el('li', { class: 'voice-person' }, chip('Yanis', 3), el('span', { class: 'who' }, 'Yanis')));
  $('voice-channels').replaceChildren(el('li', {}, vrow, vp));
  $('dms').replaceChildren(el('li', {}, el('button', { class: 'channel dm unread', type: 'button' }, chip('Noé', 1, 'on'), el('span', { class: 'name' }, 'Noé'))),
    el('li', {}, el('button', { class: 'channel dm gone', type: 'button' }, chip('Ancien membre', 6), el('span', { class: 'name' }, 'Ancien membre'))));
  $('voice-panel').hidden = false;
  $('voice-where').textContent = 'Salon vocal';
  $('voice-mute').append(svgOf(['M4.5 9.5a5.5 5.5 0 0011 0M10 15v2.5']));
  $('voice-deafen').append(svgOf(['M3.5 13v-2.5a6.5 6.5 0 0113 0V13']));
  $('voice-leave').append(svgOf(['M2.6 11.6c4.3-3.8 10.5-3.8 14.8 0l-1.6 2.3-3-1.1v-2.1a9 9 0 00-4.6 0v2.1l-3 1.1z']));
  $('me-chip').dataset.color = 0; $('me-chip').dataset.presence = 'on'; $('me-chip').textContent = 'C';
  $('me-name').textContent = 'Camille';
  $('channel-name').textContent = 'annonces';
  $('channel-topic').textContent = 'Les nouvelles du groupe, une fois par semaine';
  $('edit-channel').hidden = false;
  $('side-dot').hidden = false;

  const msgs = $('messages');
  const day = (t) => el('li', { class: 'day', role: 'separator' }, t);
  const msg = (who, color, time, text, extra = {}) => {
    const li = el('li', { class: 'msg' + (extra.first !== false ? ' first' : '') + (extra.cls ? ' ' + extra.cls : '') });
    if (extra.reply) {
      li.classList.add('has-reply');
      li.append(el('button', { class: 'reply-ref', type: 'button' }, chip(extra.reply[0], extra.reply[1]), el('span', { class: 'who' }, extra.reply[0]), el('span', { class: 'excerpt' }, extra.reply[2])));
    }
    const body = el('div', { class: 'msg-body' });
    if (extra.first !== false) {
      li.append(chip(who, color));
      body.append(el('div', { class: 'msg-head' }, el('span', { class: 'author' }, who), el('time', { class: 'stamp' }, time)));
    } else {
      li.append(el('time', { class: 'stamp' }, time));
    }
    if (text) {
      const c = el('div', { class: 'content' + (extra.big ? ' big' : '') + (extra.locked ? ' locked' : '') });
      if (Array.isArray(text)) c.append(...text); else c.append(text);
      body.append(c);
    }
    if (extra.file) {
      const card = el('a', { class: 'file-card', href: '#' }, svgOf(['M11 3H6a1.5 1.5 0 00-1.5 1.5v11A1.5 1.5 0 006 17h8a1.5 1.5 0 001.5-1.5V7.5z', 'M11 3v4.5h4.5']),
        el('span', {}, el('span', { class: 'file-name' }, extra.file[0]), el('span', { class: 'file-size' }, extra.file[1])));
      body.append(el('div', { class: 'attachment' }, card));
    }
    if (extra.reactions) {
      body.append(el('div', { class: 'reactions' }, ...extra.reactions.map(([e, n, on]) => el('button', { class: 'reaction', type: 'button', 'aria-pressed': on ? 'true' : 'false' }, e, el('span', { class: 'n' }, String(n))))));
    }
    li.append(body);
    if (extra.tools) {
      li.append(el('div', { class: 'tools' }, ...['M7 11.6c.8 1.1 1.8 1.7 3 1.7s2.2-.6 3-1.7', 'M8 5L3.5 9.5 8 14', 'M4 6h12M8 6V4h4v2M5.5 6l.8 10h7.4l.8-10']
        .map((d, i) => el('button', { class: 'icon-btn' + (i === 2 ? ' danger' : ''), type: 'button' }, svgOf([d])))));
    }
    return li;
  };
  const code = el('code', {}, 'tools/run.sh');
  const tag = el('span', { class: 'mention-tag' }, '@Camille');
  msgs.replaceChildren(
    day('Hier'),
    msg('Noé', 1, '18:02', 'Salut tout le monde ! La soirée jeux est confirmée pour samedi.', { reactions: [['🎉', 3, true], ['👍', 1]] }),
    msg('Noé', 1, '18:03', 'On commence à 20 h, chez Inès.', { first: false }),
    msg('Inès', 2, '18:10', ['Parfait, lance ', code, ' si tu veux tester avant.'], {}),
    el('li', { class: 'new-marker', role: 'separator' }, 'Nouveaux'),
    day('Aujourd’hui'),
    msg('Yanis', 3, '09:15', [tag, ' tu peux apporter la rallonge ?'], { cls: 'mention', reply: ['Noé', 1, 'Salut tout le monde ! La soirée jeux est confirmée pour samedi.'] }),
    msg('Léa', 5, '09:20', 'Voici le plan pour venir.', { file: ['plan-acces.pdf', '245 Ko'], tools: true }),
    msg('Léa', 5, '09:21', '🎲🍕', { first: false, big: true }),
    msg('Ancien membre', 6, '09:40', 'Message chiffré : la clé arrive dès qu’un ami se connecte.', { locked: true }),
    msg('Camille', 0, '09:41', 'J’arrive !', { cls: 'pending' }),
  );
  $('typing').replaceChildren(el('b', {}, 'Noé'), ' écrit…');

  const members = $('members');
  const row = ([n, c, p], role) => el('li', {}, el('button', { class: 'member' + (p === 'off' ? ' offline' : ''), type: 'button' }, chip(n, c, p), el('span', {}, el('span', { class: 'who' }, n), role ? el('span', { class: 'role' }, role) : '')));
  members.replaceChildren(el('h3', {}, 'En ligne — 3'), el('ul', {}, ...people.filter((p) => p[2] === 'on').map((p, i) => row(p, i === 0 ? 'admin' : ''))),
    el('h3', {}, 'Hors ligne — 2'), el('ul', {}, ...people.filter((p) => p[2] === 'off').map((p) => row(p))));
  $('input').value = '';
}

const shots = [];
const server = await startPageServer();
const browser = await launchBrowser();
try {
  for (const scheme of ['light', 'dark']) {
    for (const width of [1280, 390]) {
      const height = width > 500 ? 800 : 844;
      const context = await browser.newContext({ viewport: { width, height }, colorScheme: scheme, locale: 'fr-FR', hasTouch: width < 500, isMobile: false });
      const page = await context.newPage();
      await page.goto(server.url + '/index.html');
      await page.evaluate(() => document.fonts.ready);
      // Sign-in panel
      await page.evaluate(() => {
        document.getElementById('app').hidden = true;
        document.getElementById('auth').hidden = false;
        document.getElementById('login-form').hidden = false;
      });
      await page.waitForTimeout(150);
      let file = join(outDir, `signin-${scheme}-${width}.png`);
      await page.screenshot({ path: file });
      shots.push(file);
      // Application frame with sample content
      await page.evaluate(fillSample);
      await page.waitForTimeout(150);
      file = join(outDir, `app-${scheme}-${width}.png`);
      await page.screenshot({ path: file });
      shots.push(file);
      if (width < 500) {
        await page.evaluate(() => document.getElementById('open-side').click());
        await page.waitForTimeout(400);
        file = join(outDir, `app-${scheme}-${width}-drawer.png`);
        await page.screenshot({ path: file });
        shots.push(file);
        await page.evaluate(() => {
          document.getElementById('open-side').click();
          document.getElementById('scrim').click();
          const r = document.getElementById('sheet-reactions');
          for (const e of ['👍', '❤️', '😂', '😮', '😢', '🎉']) {
            const b = document.createElement('button');
            b.type = 'button';
            b.textContent = e;
            r.append(b);
          }
          const a = document.getElementById('sheet-actions');
          for (const [t, danger] of [['Répondre', false], ['Copier le texte', false], ['Supprimer', true]]) {
            const b = document.createElement('button');
            b.type = 'button';
            if (danger) b.className = 'danger';
            b.textContent = t;
            a.append(b);
          }
          document.getElementById('sheet').showModal();
        });
        await page.waitForTimeout(400);
        file = join(outDir, `sheet-${scheme}-${width}.png`);
        await page.screenshot({ path: file });
        shots.push(file);
      } else {
        await page.evaluate(() => {
          document.getElementById('confirm-text').textContent = 'Supprimer ce message ? Il disparaîtra pour tout le monde.';
          document.getElementById('confirm-dialog').showModal();
        });
        await page.waitForTimeout(400);
        file = join(outDir, `confirm-${scheme}-${width}.png`);
        await page.screenshot({ path: file });
        shots.push(file);
        await page.evaluate(() => {
          document.getElementById('confirm-dialog').close();
          document.getElementById('settings-dialog').showModal();
        });
        await page.waitForTimeout(400);
        file = join(outDir, `settings-${scheme}-${width}.png`);
        await page.screenshot({ path: file });
        shots.push(file);
        await page.evaluate(() => {
          document.getElementById('settings-dialog').close();
          document.getElementById('delete-channel').hidden = false;
          document.getElementById('channel-dialog').showModal();
          for (const t of ['Impossible de joindre le serveur. Vérifie ta connexion.', 'Lien copié']) {
            const el = document.createElement('div');
            el.className = 'toast';
            el.textContent = t;
            document.getElementById('toasts').append(el);
          }
        });
        await page.waitForTimeout(400);
        file = join(outDir, `room-dialog-${scheme}-${width}.png`);
        await page.screenshot({ path: file });
        shots.push(file);
      }
      await context.close();
    }
  }
} finally {
  await browser.close();
  await server.close();
}
for (const f of shots) console.log(f);
