// The page frame in Chromium under the real security policy: the document
// contract, hidden elements, themes, drawers, toasts, the confirmation
// dialog and the picture viewer.
//
// Behaviour tests load the frame's own modules (served in place of the full
// client script) so that no other section changes the document under them;
// the policy check loads the page as shipped.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import { inflateSync } from 'node:zlib';
import { launchBrowser } from '../support/chromium.mjs';
import { startPageServer } from '../support/page-server.mjs';

const pageDir = join(dirname(fileURLToPath(import.meta.url)), '../../page/ui');

const FRAME_ENTRY = `
import * as dom from './dom.js';
import * as prefs from './prefs.js';
import * as toast from './toast.js';
import * as theme from './theme.js';
import * as drawers from './drawers.js';
import * as dialogs from './dialogs.js';
import './select-all.js';
import { icon } from './icons.js';
window.__frame = { ...dom, ...prefs, ...toast, ...theme, ...drawers, ...dialogs, icon };
`;

let browser, shipped, frame;

before(async () => {
  const bundle = await build({
    stdin: { contents: FRAME_ENTRY, resolveDir: pageDir, loader: 'js' },
    bundle: true, format: 'esm', target: 'es2022', write: false, logLevel: 'silent',
  });
  browser = await launchBrowser();
  shipped = await startPageServer();
  frame = await startPageServer({ app: bundle.outputFiles[0].text });
});

after(async () => {
  await browser?.close();
  await shipped?.close();
  await frame?.close();
});

async function open(server, options = {}, init) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'fr-FR', ...options });
  const page = await context.newPage();
  if (init) await init(page);
  await page.goto(server.url + '/index.html');
  await page.waitForFunction(() => document.readyState === 'complete');
  return { context, page };
}

const showApp = (page) => page.evaluate(() => {
  document.getElementById('auth').hidden = true;
  document.getElementById('app').hidden = false;
});

const ALL_IDS = `auth auth-lede login-form have-invite unlock-form unlock-logout newpass-form register-form invite-field
have-account app side side-scroll new-channel channels new-voice voice-channels new-dm dms voice-panel voice-label
voice-where voice-mute voice-deafen voice-leave me me-chip me-name conn open-settings chat open-side side-dot
channel-name channel-topic voice-pill verify-peer edit-channel toggle-members scroller history-state messages jump
typing composer mention-list composer-context context-text context-cancel upload-preview attach file input send
drop-zone members scrim voice-audio settings-dialog settings-title color-picker notif-mode notif-hint notif-allow
notif-test desktop-block autostart app-version theme-mode password-form admin-block make-invite invite-out invite-url
copy-invite admin-members logout channel-dialog channel-form channel-dialog-title topic-field delete-channel
channel-submit dm-dialog dm-title dm-pick verify-dialog verify-title verify-text verify-code verify-state verify-undo
verify-ok confirm-dialog confirm-text confirm-ok sheet sheet-reactions sheet-actions emoji-pop lightbox lightbox-img
announce toasts`.split(/\s+/);

test('document contract', async () => {
  const { context, page } = await open(frame);
  try {
    const doc = await page.evaluate(() => {
      const q = (s) => [...document.querySelectorAll(s)];
      const attr = (id, a) => document.getElementById(id)?.getAttribute(a) ?? null;
      const text = (id) => document.getElementById(id)?.textContent ?? null;
      return {
        ids: q('[id]').map((e) => e.id),
        dialogs: q('dialog').map((d) => d.id),
        novalidate: q('form[novalidate]').map((f) => f.id),
        nestedForms: q('form form').length,
        headOrder: [...document.head.children].map((e) => e.tagName.toLowerCase() + (e.getAttribute('name') ? ':' + e.getAttribute('name') : '') + (e.getAttribute('rel') ? ':' + e.getAttribute('rel') : '')),
        hidden: ['auth', 'app', 'unlock-form', 'newpass-form', 'register-form', 'voice-panel', 'conn', 'side-dot', 'voice-pill', 'verify-peer', 'edit-channel', 'jump', 'mention-list', 'composer-context', 'upload-preview', 'file', 'drop-zone', 'scrim', 'voice-audio', 'notif-allow', 'notif-test', 'desktop-block', 'admin-block', 'invite-out', 'delete-channel', 'verify-undo'].filter((id) => !document.getElementById(id).hidden),
        visible: ['login-form', 'invite-field', 'members', 'typing', 'messages', 'verify-ok'].filter((id) => document.getElementById(id).hidden),
        buttonTypes: ['delete-channel', 'have-invite', 'have-account', 'unlock-logout'].map((id) => attr(id, 'type')),
        lengths: {
          input: attr('input', 'maxlength'),
          name: document.querySelector('#channel-form [name=name]').getAttribute('maxlength'),
          topic: document.querySelector('#channel-form [name=topic]').getAttribute('maxlength'),
          user: document.querySelector('#register-form [name=username]').getAttribute('maxlength'),
          userMin: document.querySelector('#register-form [name=username]').getAttribute('minlength'),
          newpass: document.querySelector('#newpass-form [name=password]').getAttribute('minlength'),
          next: document.querySelector('#password-form [name=next]').getAttribute('minlength'),
        },
        // containers filled by scripts must be truly empty for :empty rules
        notEmpty: ['channels', 'voice-channels', 'dms', 'members', 'messages', 'history-state', 'typing', 'mention-list', 'upload-preview', 'color-picker', 'admin-members', 'dm-pick', 'sheet-reactions', 'sheet-actions', 'emoji-pop', 'voice-audio', 'toasts', 'auth-lede', 'channel-name', 'channel-topic', 'confirm-text']
          .filter((id) => id !== 'auth-lede' && document.getElementById(id).childNodes.length > 0),
        errorLines: q('form .form-error').map((p) => [p.closest('form').id, p.getAttribute('role'), p.childNodes.length]),
        texts: {
          lede: text('auth-lede'), conn: text('conn'), label: text('voice-label'), jump: text('jump'),
          confirmOk: text('confirm-ok'), drop: text('drop-zone'), title: document.title,
          theme: [...document.querySelectorAll('#theme-mode option')].map((o) => `${o.value}=${o.textContent}`).join('|'),
          notif: [...document.querySelectorAll('#notif-mode option')].map((o) => `${o.value}=${o.textContent}`).join('|'),
          invite: text('invite-field'), verifyOk: text('verify-ok'), dmTitle: text('dm-title'),
          placeholder: attr('input', 'placeholder'), toggle: attr('toggle-members', 'aria-expanded'),
          meta: document.querySelector('meta[name="theme-color"]').content,
          viewport: document.querySelector('meta[name="viewport"]').content,
        },
        popover: attr('emoji-pop', 'popover'),
        confirmValues: q('#confirm-dialog button').map((b) => b.value),
        inline: q('[style]').length + q('script:not([src])').length + q('*').filter((e) => [...e.attributes].some((a) => a.name.startsWith('on'))).length,
      };
    });
    assert.equal(doc.ids.length, 104);
    assert.equal(new Set(doc.ids).size, 104, 'ids are unique');
    assert.deepEqual([...doc.ids].sort(), [...ALL_IDS].sort());
    assert.deepEqual(doc.dialogs, ['settings-dialog', 'channel-dialog', 'dm-dialog', 'verify-dialog', 'confirm-dialog', 'sheet', 'lightbox']);
    assert.deepEqual(doc.novalidate, ['login-form', 'unlock-form', 'newpass-form', 'register-form', 'password-form', 'channel-form']);
    assert.equal(doc.nestedForms, 0);
    assert.deepEqual(doc.headOrder, [
      'meta', 'meta:viewport', 'meta:theme-color', 'meta:color-scheme', 'meta:mobile-web-app-capable',
      'meta:apple-mobile-web-app-status-bar-style', 'meta:robots', 'title', 'link:icon', 'link:apple-touch-icon',
      'link:preload', 'link:stylesheet', 'link:modulepreload', 'link:modulepreload', 'script',
    ]);
    assert.deepEqual(doc.hidden, [], 'hidden from the start');
    assert.deepEqual(doc.visible, [], 'shown from the start');
    assert.deepEqual(doc.buttonTypes, ['button', 'button', 'button', 'button']);
    assert.deepEqual(doc.lengths, { input: '4000', name: '32', topic: '120', user: '24', userMin: '2', newpass: '8', next: '8' });
    assert.deepEqual(doc.notEmpty, []);
    assert.equal(doc.errorLines.length, 6);
    for (const [form, role, nodes] of doc.errorLines) assert.deepEqual([role, nodes], ['alert', 0], form);
    assert.deepEqual(doc.texts, {
      lede: 'Connecte-toi pour rejoindre la discussion.', conn: 'Reconnexion…', label: 'Vocal connecté',
      jump: 'Nouveaux messages', confirmOk: 'Supprimer', drop: 'Lâche le fichier pour l’envoyer', title: 'Ostrel',
      theme: 'auto=Comme l’appareil|dark=Sombre|light=Clair',
      notif: 'mentions=Quand on me mentionne|all=Pour tous les messages|off=Jamais',
      invite: 'Lien d’invitationLe lien qu’un membre t’a envoyé, collé tel quel.', verifyOk: 'C’est le même code',
      dmTitle: 'Écrire en privé à…', placeholder: 'Écrire un message', toggle: 'true', meta: '#fcfcfd',
      viewport: 'width=device-width, initial-scale=1, viewport-fit=cover, interactive-widget=resizes-content',
    });
    assert.equal(doc.popover, 'auto');
    assert.deepEqual(doc.confirmValues, ['cancel', 'ok']);
    assert.equal(doc.inline, 0, 'no style attribute, inline script or on… attribute');

    // Enter in the room name field does not press the hidden delete button,
    // and an empty sign-in form raises no validation bubble.
    const clicks = await page.evaluate(() => {
      let deleted = 0, submitted = 0;
      document.getElementById('delete-channel').addEventListener('click', () => deleted++);
      document.getElementById('login-form').addEventListener('submit', (e) => { e.preventDefault(); submitted++; });
      document.getElementById('channel-form').addEventListener('submit', (e) => e.preventDefault());
      document.getElementById('channel-form').requestSubmit();
      document.getElementById('login-form').requestSubmit();
      return { deleted, submitted };
    });
    assert.deepEqual(clicks, { deleted: 0, submitted: 1 });
  } finally {
    await context.close();
  }
});

test('the shipped page loads without a policy violation and with the font', async () => {
  const { context, page } = await open(shipped, {}, (p) => p.addInitScript(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  }));
  try {
    const messages = [];
    page.on('console', (m) => { if (/Content Security Policy|Refused to/i.test(m.text())) messages.push(m.text()); });
    await page.evaluate(() => document.fonts.ready);
    const got = await page.evaluate(async () => {
      await document.fonts.load('500 15px Geist');
      return {
        violations: window.__violations,
        font: document.fonts.check('500 15px Geist'),
        family: getComputedStyle(document.body).fontFamily,
      };
    });
    assert.deepEqual(got.violations, []);
    assert.deepEqual(messages, []);
    assert.equal(got.font, true);
    assert.match(got.family, /^Geist,/);
  } finally {
    await context.close();
  }
});

test('[hidden] elements take no space at every width and under touch', async () => {
  const layouts = [
    { viewport: { width: 1280, height: 800 } },
    { viewport: { width: 1000, height: 800 } },
    { viewport: { width: 760, height: 800 } },
    { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true },
  ];
  for (const options of layouts) {
    const { context, page } = await open(frame, options);
    try {
      const shown = await page.evaluate(() => {
        document.getElementById('auth').hidden = false;
        document.getElementById('app').hidden = false;
        return [...document.querySelectorAll('[hidden]')]
          .filter((e) => !['auth', 'app'].includes(e.id))
          .filter((e) => { const r = e.getBoundingClientRect(); return r.width || r.height || getComputedStyle(e).display !== 'none'; })
          .map((e) => e.id || e.className);
      });
      assert.deepEqual(shown, [], JSON.stringify(options));
    } finally {
      await context.close();
    }
  }
});

test('themes: preference by system setting, read back from --bg and the theme-color meta', async () => {
  const want = { light: '#fcfcfd', dark: '#131315' };
  for (const system of ['light', 'dark']) {
    const { context, page } = await open(frame, { colorScheme: system });
    try {
      for (const pref of ['auto', 'light', 'dark']) {
        const got = await page.evaluate((pref) => {
          localStorage.setItem('ostrel.theme', pref);
          window.__frame.applyTheme();
          return {
            attr: document.documentElement.getAttribute('data-theme'),
            bg: getComputedStyle(document.documentElement).getPropertyValue('--bg').trim(),
            body: getComputedStyle(document.body).backgroundColor,
            meta: document.querySelector('meta[name="theme-color"]').content,
            scheme: getComputedStyle(document.documentElement).colorScheme,
          };
        }, pref);
        const theme = pref === 'auto' ? system : pref;
        const label = `${pref} on a ${system} system`;
        assert.equal(got.attr, pref === 'auto' ? null : pref, label);
        assert.equal(got.bg, want[theme], label);
        assert.equal(got.meta, want[theme], label);
        assert.equal(got.body, theme === 'dark' ? 'rgb(19, 19, 21)' : 'rgb(252, 252, 253)', label);
        assert.equal(got.scheme, theme, label);
      }
      // "auto" follows a change of the system setting at once, meta included
      await page.evaluate(() => { localStorage.setItem('ostrel.theme', 'auto'); window.__frame.applyTheme(); });
      const flipped = system === 'light' ? 'dark' : 'light';
      await page.emulateMedia({ colorScheme: flipped });
      await page.waitForFunction((bg) => document.querySelector('meta[name="theme-color"]').content === bg, want[flipped]);
    } finally {
      await context.close();
    }
  }
});

test('style rules that carry meaning: prefixes, empty containers, chips, closed dialogs', async () => {
  const { context, page } = await open(frame, { colorScheme: 'light' });
  try {
    await showApp(page);
    const got = await page.evaluate(() => {
      const $ = (id) => document.getElementById(id);
      const cs = (el, pseudo) => getComputedStyle(el, pseudo);
      const add = (parent, html) => { const t = document.createElement('template'); t.innerHTML = html; parent.append(t.content); return parent.lastElementChild; };
      $('channel-name').textContent = 'général';
      const hash = cs($('channel-name'), '::before').content;
      $('channel-name').dataset.kind = 'dm';
      const at = cs($('channel-name'), '::before').content;
      const reply = add($('messages'), '<li class="msg first has-reply"><button class="reply-ref"><span class="chip" data-color="1">N</span></button></li>');
      const small = add($('members'), '<span class="chip" data-presence="on">A</span>');
      small.style.setProperty('--size', '20px');
      const dm = add($('dms'), '<li><button class="channel dm"><span class="chip" data-presence="off">B</span></button></li>').querySelector('.chip');
      const broken = add($('messages'), '<li class="msg"><div class="msg-body"><div class="attachment broken"></div></div></li>').querySelector('.attachment');
      return {
        prefixes: [hash, at],
        emptyShown: ['channel-topic', 'history-state'].filter((id) => cs($(id)).display !== 'none')
          .concat([...document.querySelectorAll('.form-error')].filter((e) => cs(e).display !== 'none').map((e) => e.closest('form').id)),
        replyChip: [cs(reply.querySelector('.chip')).width, cs(reply.querySelector('.chip')).fontSize],
        dots: [cs(small, '::after').width, cs(small, '::after').backgroundColor, cs(dm, '::after').width, cs(dm, '::after').backgroundColor],
        userColour: cs(reply.querySelector('.chip')).backgroundColor,
        broken: cs(broken, '::after').content,
        closedShown: [...document.querySelectorAll('dialog'), $('emoji-pop')].filter((e) => cs(e).display !== 'none').map((e) => e.id),
      };
    });
    assert.deepEqual(got, {
      prefixes: ['"#"', '"@"'],
      emptyShown: [],
      replyChip: ['16px', '0px'],
      dots: ['10px', 'rgb(23, 128, 61)', '9px', 'rgb(161, 161, 170)'],
      userColour: 'rgb(176, 80, 58)',
      broken: '"Fichier indisponible"',
      closedShown: [],
    });
  } finally {
    await context.close();
  }
});

test('drawers and scrim at 1280, 1000 and 700 pixels', async () => {
  const state = (page) => page.evaluate(() => {
    const app = document.getElementById('app');
    const box = (id) => {
      const e = document.getElementById(id);
      const r = e.getBoundingClientRect();
      return { w: Math.round(r.width), onScreen: r.right > 0 && r.left < innerWidth && getComputedStyle(e).visibility === 'visible' };
    };
    return {
      cls: ['members-hidden', 'members-open', 'side-open'].filter((c) => app.classList.contains(c)),
      scrim: !document.getElementById('scrim').hidden,
      expanded: document.getElementById('toggle-members').getAttribute('aria-expanded'),
      side: box('side'), members: box('members'),
      sideButton: getComputedStyle(document.getElementById('open-side')).display !== 'none',
      pref: localStorage.getItem('ostrel.members'),
    };
  });
  const settle = (page) => page.waitForTimeout(300);
  // Every property eases over at least 1 ms, even with reduced motion.
  const click = async (page, id) => { await page.evaluate((id) => document.getElementById(id).click(), id); await settle(page); };

  // Wide: the toggle hides and shows the third column and remembers it.
  const { context, page } = await open(frame, { viewport: { width: 1280, height: 800 }, reducedMotion: 'reduce' });
  try {
    await showApp(page);
    let s = await state(page);
    assert.deepEqual([s.side.onScreen, s.members.onScreen, s.members.w, s.sideButton, s.scrim], [true, true, 240, false, false]);
    await click(page, 'toggle-members');
    s = await state(page);
    assert.deepEqual([s.cls, s.expanded, s.pref, s.members.onScreen, s.scrim], [['members-hidden'], 'false', '0', false, false]);

    // Narrowing closes the column's hidden state: the drawer is closed, not hidden.
    await page.setViewportSize({ width: 1000, height: 800 });
    await settle(page);
    s = await state(page);
    assert.deepEqual([s.cls, s.expanded, s.members.onScreen, s.side.onScreen, s.sideButton], [[], 'false', false, true, false]);
    await click(page, 'toggle-members');
    await settle(page);
    s = await state(page);
    assert.deepEqual([s.cls, s.expanded, s.scrim, s.members.onScreen, s.pref], [['members-open'], 'true', true, true, '0']);
    await click(page, 'scrim');
    await settle(page);
    s = await state(page);
    assert.deepEqual([s.cls, s.scrim, s.members.onScreen, s.expanded], [[], false, false, 'false']);
    // members-hidden keeps the drawer invisible whatever else is set
    await page.evaluate(() => document.getElementById('app').classList.add('members-hidden', 'members-open'));
    await settle(page);
    assert.equal((await state(page)).members.onScreen, false);
    await page.evaluate(() => document.getElementById('app').classList.remove('members-hidden', 'members-open'));

    // Widening again restores the stored choice, and a drawer left open closes.
    await click(page, 'toggle-members');
    await page.setViewportSize({ width: 1280, height: 800 });
    await settle(page);
    s = await state(page);
    assert.deepEqual([s.cls, s.scrim, s.expanded, s.members.onScreen], [['members-hidden'], false, 'false', false]);
    await click(page, 'toggle-members');
    s = await state(page);
    assert.deepEqual([s.cls, s.pref, s.expanded, s.members.onScreen], [[], '1', 'true', true]);

    // Phone: the sidebar is a drawer behind the three-bar button; Escape closes it.
    await page.setViewportSize({ width: 700, height: 800 });
    await settle(page);
    s = await state(page);
    assert.deepEqual([s.side.onScreen, s.members.onScreen, s.sideButton], [false, false, true]);
    await click(page, 'open-side');
    await settle(page);
    s = await state(page);
    assert.deepEqual([s.cls, s.scrim, s.side.onScreen], [['side-open'], true, true]);
    await page.keyboard.press('Escape');
    await settle(page);
    s = await state(page);
    assert.deepEqual([s.cls, s.scrim, s.side.onScreen], [[], false, false]);
    await click(page, 'toggle-members');
    await settle(page);
    s = await state(page);
    assert.deepEqual([s.cls, s.scrim, s.members.onScreen, s.expanded], [['members-open'], true, true, 'true']);
  } finally {
    await context.close();
  }
});

test('toasts stack in order and each leaves after 4 seconds', async () => {
  const { context, page } = await open(frame, {}, (p) => p.clock.install({ time: new Date('2026-06-10T10:00:00Z') }));
  try {
    await page.clock.pauseAt(new Date('2026-06-10T10:00:10Z'));
    const texts = () => page.evaluate(() => [...document.querySelectorAll('#toasts > .toast')].map((t) => t.textContent));
    await page.evaluate(() => { for (const t of ['un', 'deux', 'trois', 'un']) window.__frame.toast(t); });
    await page.clock.runFor(1000);
    await page.evaluate(() => window.__frame.toast('<b>quatre</b>'));
    assert.deepEqual(await texts(), ['un', 'deux', 'trois', 'un', '<b>quatre</b>']);
    assert.equal(await page.evaluate(() => document.querySelector('#toasts .toast').getAttribute('role')), 'status');
    const tops = await page.evaluate(() => [...document.querySelectorAll('#toasts > .toast')].map((t) => t.getBoundingClientRect().top));
    assert.ok(tops.every((y, i) => i === 0 || y > tops[i - 1]), 'stacked one above the other');
    await page.clock.runFor(2999);
    assert.equal((await texts()).length, 5);
    await page.clock.runFor(1);
    assert.deepEqual(await texts(), ['<b>quatre</b>']);
    await page.clock.runFor(1000);
    assert.deepEqual(await texts(), []);
  } finally {
    await context.close();
  }
});

// The colour of one pixel of the page as drawn, top layer included.
async function pixelAt(page, x, y) {
  const png = await page.screenshot({ clip: { x: Math.round(x), y: Math.round(y), width: 1, height: 1 } });
  const idat = [];
  for (let o = 8; o < png.length;) {
    const len = png.readUInt32BE(o), type = png.toString('latin1', o + 4, o + 8);
    if (type === 'IDAT') idat.push(png.subarray(o + 8, o + 8 + len));
    o += 12 + len;
  }
  // one pixel: whatever the row filter, the stored bytes are the colour
  const row = inflateSync(Buffer.concat(idat));
  return [row[1], row[2], row[3]];
}

test('a toast raised while a dialog is open shows above the dialog', async () => {
  const { context, page } = await open(frame);
  try {
    await showApp(page);
    await page.evaluate(() => document.getElementById('settings-dialog').showModal());
    const r = await page.evaluate(() => {
      const dialog = document.getElementById('settings-dialog').getBoundingClientRect();
      const t = window.__frame.toast('Lien copié').getBoundingClientRect();
      return { dialog: dialog.toJSON(), x: t.left + 4, y: t.top + t.height / 2 };
    });
    assert.ok(r.y > r.dialog.top && r.y < r.dialog.bottom && r.x > r.dialog.left && r.x < r.dialog.right, 'the toast lies over the dialog');
    await page.waitForTimeout(400);
    // light theme: the toast is near-black, the dialog white
    const [red, green, blue] = await pixelAt(page, r.x, r.y);
    assert.ok(red < 60 && green < 60 && blue < 60, `toast colour, got ${[red, green, blue]}`);
  } finally {
    await context.close();
  }
});

test('confirmBox: answers, plain text and questions shown one at a time', async () => {
  const { context, page } = await open(frame);
  try {
    await page.evaluate(() => {
      window.__answers = [];
      window.__ask = (text, ok) => window.__frame.confirmBox(text, ok).then((a) => window.__answers.push([text, a]));
    });
    const shown = () => page.evaluate(() => {
      const d = document.getElementById('confirm-dialog');
      return d.open ? [document.getElementById('confirm-text').textContent, document.getElementById('confirm-ok').textContent] : null;
    });
    const answers = () => page.evaluate(() => window.__answers);
    const waitAnswers = (n) => page.waitForFunction((n) => window.__answers.length === n, n);
    const box = () => page.evaluate(() => {
      const r = document.getElementById('confirm-dialog').getBoundingClientRect();
      return { x: r.left, y: r.top, w: r.width, h: r.height };
    });

    // confirm button
    await page.evaluate(() => { window.__ask('Supprimer ce message ? Il disparaîtra pour tout le monde.', 'Supprimer'); });
    assert.deepEqual(await shown(), ['Supprimer ce message ? Il disparaîtra pour tout le monde.', 'Supprimer']);
    await page.click('#confirm-ok');
    await waitAnswers(1);

    // "Annuler"
    await page.evaluate(() => { window.__ask('Retirer <b>Noé</b> ?', 'Retirer'); });
    assert.deepEqual(await shown(), ['Retirer <b>Noé</b> ?', 'Retirer']);
    assert.equal(await page.evaluate(() => document.querySelector('#confirm-text b')), null, 'markup stays text');
    await page.click('#confirm-dialog button[value=cancel]');
    await waitAnswers(2);

    // Escape
    await page.evaluate(() => { window.__ask('Escape', 'OK'); });
    await page.keyboard.press('Escape');
    await waitAnswers(3);

    // a click on the dialog's own border keeps it open; the backdrop closes it
    await page.evaluate(() => { window.__ask('Backdrop', 'OK'); });
    const r = await box();
    await page.mouse.click(r.x + 0.5, r.y + r.h / 2);
    assert.deepEqual(await shown(), ['Backdrop', 'OK']);
    await page.mouse.click(r.x / 2, r.y / 2);
    await waitAnswers(4);

    // two questions at once: the second waits until the first is answered
    await page.evaluate(() => { window.__ask('Première', 'Mettre à jour'); window.__ask('Seconde', 'Compris'); });
    assert.deepEqual(await shown(), ['Première', 'Mettre à jour']);
    await page.click('#confirm-ok');
    await page.waitForFunction(() => document.getElementById('confirm-text').textContent === 'Seconde');
    assert.deepEqual(await shown(), ['Seconde', 'Compris']);
    assert.equal((await answers()).length, 5);
    await page.keyboard.press('Escape');
    await waitAnswers(6);
    assert.equal(await shown(), null);

    assert.deepEqual(await answers(), [
      ['Supprimer ce message ? Il disparaîtra pour tout le monde.', true],
      ['Retirer <b>Noé</b> ?', false], ['Escape', false], ['Backdrop', false],
      ['Première', true], ['Seconde', false],
    ]);
  } finally {
    await context.close();
  }
});

test('a press that starts inside a dialog and ends on the backdrop keeps it open', async () => {
  const { context, page } = await open(frame);
  try {
    await page.evaluate(() => document.getElementById('channel-dialog').showModal());
    const field = await page.locator('#channel-form [name=name]').boundingBox();
    const r = await page.evaluate(() => document.getElementById('channel-dialog').getBoundingClientRect().toJSON());
    await page.fill('#channel-form [name=name]', 'jeux');
    // select the typed text by dragging out past the dialog's edge
    await page.mouse.move(field.x + field.width - 4, field.y + field.height / 2);
    await page.mouse.down();
    await page.mouse.move(r.left / 2, r.top / 2, { steps: 4 });
    await page.mouse.up();
    const after = await page.evaluate(() => [document.getElementById('channel-dialog').open, document.querySelector('#channel-form [name=name]').value]);
    assert.deepEqual(after, [true, 'jeux']);
    // a plain click on the backdrop still closes it
    await page.mouse.click(r.left / 2, r.top / 2);
    assert.deepEqual(await page.evaluate(() => {
      const d = document.getElementById('channel-dialog');
      return [d.open, d.returnValue];
    }), [false, 'cancel']);
  } finally {
    await context.close();
  }
});

test('select all: a field its text, the message list its messages, the rest of the interface nothing', async () => {
  const { context, page } = await open(frame);
  try {
    await showApp(page);
    await page.evaluate(() => {
      const li = (t) => Object.assign(document.createElement('li'), { textContent: t });
      document.getElementById('messages').append(li('premier message'), li('second message'));
      document.getElementById('channel-name').textContent = 'général';
      document.getElementById('input').value = 'brouillon';
    });
    const selected = () => page.evaluate(() => document.getSelection().toString().replace(/\s+/g, ' ').trim());
    // on the interface (no field, nothing of the list): nothing
    await page.click('#channel-name');
    await page.keyboard.press('Control+a');
    assert.equal(await selected(), '');
    // after a click in the list: the messages, and only them
    await page.click('#messages li >> nth=1');
    await page.keyboard.press('Control+a');
    assert.equal(await selected(), 'premier message second message');
    // in a field: its own text, as always
    await page.click('#input');
    await page.keyboard.press('Control+a');
    assert.deepEqual(await page.evaluate(() => {
      const i = document.getElementById('input');
      return [i.selectionStart, i.selectionEnd];
    }), [0, 'brouillon'.length]);
    // in a dialog, with the list's selection still behind it: nothing
    await page.click('#messages li >> nth=0');
    await page.evaluate(() => document.getElementById('confirm-dialog').showModal());
    await page.keyboard.press('Control+a');
    assert.equal(await selected(), '');
  } finally {
    await context.close();
  }
});

test('picture viewer opens and closes every way', async () => {
  const { context, page } = await open(frame);
  try {
    const png = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';
    const isOpen = () => page.evaluate(() => document.getElementById('lightbox').open);
    const openIt = (alt) => page.evaluate(([src, alt]) => window.__frame.openLightbox(src, alt), [png, alt]);
    const img = () => page.evaluate(() => ({ alt: document.getElementById('lightbox-img').getAttribute('alt'), src: document.getElementById('lightbox-img').src.slice(0, 10) }));

    await openIt('photo.png');
    assert.deepEqual(await img(), { alt: 'photo.png', src: 'data:image' });
    await page.click('#lightbox-img');
    assert.equal(await isOpen(), false, 'click on the picture');

    await openIt(undefined);
    assert.equal((await img()).alt, '');
    await page.mouse.click(30, 400);
    assert.equal(await isOpen(), false, 'click on the dark area');

    await openIt('');
    await page.click('#lightbox button[aria-label="Fermer"]');
    assert.equal(await isOpen(), false, 'close button');

    await openIt('x');
    await page.keyboard.press('Escape');
    assert.equal(await isOpen(), false, 'Escape');
    assert.equal((await img()).src, 'data:image', 'the source stays until the next opening');
  } finally {
    await context.close();
  }
});

test('reduced motion shortens animations to 1 ms instead of removing them', async () => {
  const { context, page } = await open(frame, { reducedMotion: 'reduce' });
  try {
    const got = await page.evaluate(async () => {
      const t = window.__frame.toast('salut');
      const ended = new Promise((r) => t.addEventListener('animationend', () => r(true), { once: true }));
      return { duration: getComputedStyle(t).animationDuration, ended: await Promise.race([ended, new Promise((r) => setTimeout(() => r(false), 1000))]) };
    });
    assert.deepEqual(got, { duration: '0.001s', ended: true });
  } finally {
    await context.close();
  }
});

test('icon() draws every icon of the set as SVG', async () => {
  const { context, page } = await open(frame);
  try {
    const got = await page.evaluate(() => {
      const names = ['smile', 'reply', 'edit', 'trash', 'copy', 'file', 'close', 'mic', 'mic-off', 'headphones', 'headphones-off', 'hangup', 'speaker', 'chat'];
      const host = document.getElementById('toasts');
      return names.map((n) => {
        const svg = window.__frame.icon(n);
        host.append(svg);
        const box = svg.getBBox();
        const out = [n, svg.namespaceURI, svg.getAttribute('viewBox'), svg.getAttribute('aria-hidden'), box.width > 5 && box.height > 5];
        svg.remove();
        return out;
      });
    });
    for (const [name, ns, viewBox, hidden, drawn] of got) {
      assert.deepEqual([ns, viewBox, hidden, drawn], ['http://www.w3.org/2000/svg', '0 0 20 20', 'true', true], name);
    }
  } finally {
    await context.close();
  }
});
