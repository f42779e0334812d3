// Desktop integration in the page with a recording native bridge: links go
// to the default browser, start at login is switched on once at the first
// run and then follows the checkbox, and updates are offered, declined or
// installed, and looked for again every six hours.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDesktopWorld, desktopDevice, calls } from './desktop-support.mjs';

const LIMIT = { timeout: 90_000 };
const HOURS_6 = 6 * 60 * 60 * 1000;
let world;
before(async () => { world = await startDesktopWorld(); });
after(() => world.close());

const names = async (page) => (await calls(page)).map((c) => c[0]);
// The start-up chain's calls (the update check runs beside it).
const chain = async (page) => (await names(page)).filter((n) => n.startsWith('app.') || n.startsWith('autostart.'));
const toasts = (page) => page.evaluate(() => [...document.querySelectorAll('#toasts .toast')].map((t) => t.textContent));
const box = (page) => page.evaluate(() => {
  const b = document.getElementById('autostart');
  return {
    block: !document.getElementById('desktop-block').hidden,
    checked: b.checked,
    disabled: b.disabled,
    version: document.getElementById('app-version').textContent,
    mark: localStorage.getItem('ostrel.autostart-set'),
  };
});
// Once the page has made the call `name`, and every call made so far has
// been answered (what an answer changes on the fake native side is done).
const settled = async (page, name) => {
  await page.waitForFunction((n) => window.__bridge.calls.some((c) => c[0] === n), name);
  await page.evaluate(() => window.__bridge.settled());
};

test('the first run switches start at login on once; later runs and the checkbox follow the user', LIMIT, async () => {
  const d = await desktopDevice(world, { version: '1.2.3' });
  await settled(d.page, 'autostart.is_enabled');
  assert.deepEqual(await chain(d.page), ['app.version', 'autostart.enable', 'autostart.is_enabled']);
  assert.deepEqual(await box(d.page), { block: true, checked: true, disabled: false, version: 'Version 1.2.3', mark: '1' });

  // The user unticks it; the next start does not switch it on again.
  await d.page.evaluate(() => document.getElementById('settings-dialog').showModal());
  await d.page.click('#autostart');
  await settled(d.page, 'autostart.disable');
  await d.page.reload();
  await settled(d.page, 'autostart.is_enabled');
  assert.deepEqual(await chain(d.page), ['app.version', 'autostart.is_enabled']);
  assert.equal((await box(d.page)).checked, false);
});

test('a build without the first-run switch (the local demo) leaves start at login as it is, and the box still switches it', LIMIT, async () => {
  const demo = await startDesktopWorld({ autostartAtFirstRun: false });
  try {
    const off = await desktopDevice(demo, {});
    await settled(off.page, 'autostart.is_enabled');
    assert.deepEqual(await chain(off.page), ['app.version', 'autostart.is_enabled']);
    assert.deepEqual(await box(off.page), { block: true, checked: false, disabled: false, version: 'Version 0.1.0', mark: null });
    await off.page.evaluate(() => document.getElementById('settings-dialog').showModal());
    await off.page.click('#autostart');
    await settled(off.page, 'autostart.enable');
    assert.equal(await off.page.evaluate(() => window.__bridge.state.on), true);

    // Switched on by the user before: the box shows it.
    const on = await desktopDevice(demo, { autostart: { on: true } });
    await settled(on.page, 'autostart.is_enabled');
    assert.deepEqual(await chain(on.page), ['app.version', 'autostart.is_enabled']);
    assert.equal((await box(on.page)).checked, true);
  } finally {
    await demo.close();
  }
});

test('a failure in the start-up chain skips the rest and greys the checkbox out', LIMIT, async () => {
  const enableFails = await desktopDevice(world, { autostart: { failEnable: true } });
  await enableFails.page.waitForFunction(() => document.getElementById('autostart').disabled);
  assert.deepEqual(await chain(enableFails.page), ['app.version', 'autostart.enable']);
  assert.deepEqual(await box(enableFails.page), { block: true, checked: false, disabled: true, version: 'Version 0.1.0', mark: null });

  // A toggle that fails puts the tick back and says so.
  const toggleFails = await desktopDevice(world, { autostart: { on: true, failToggle: true } },
    (page) => page.addInitScript(() => localStorage.setItem('ostrel.autostart-set', '1')));
  await settled(toggleFails.page, 'autostart.is_enabled');
  await toggleFails.page.evaluate(() => document.getElementById('settings-dialog').showModal());
  await toggleFails.page.click('#autostart');
  await toggleFails.page.waitForFunction(() => document.querySelector('#toasts .toast'));
  assert.deepEqual(await toasts(toggleFails.page), ['Impossible de changer ce réglage.']);
  assert.equal((await box(toggleFails.page)).checked, true);
});

// A device past its first run.
const marked = (page) => page.addInitScript(() => localStorage.setItem('ostrel.autostart-set', '1'));

test('after quick changes the checkbox shows what the system holds', LIMIT, async () => {
  // Five clicks before the first change is answered: one query, after the last.
  const quick = await desktopDevice(world, { autostart: { delay: 100 } }, marked);
  await settled(quick.page, 'autostart.is_enabled');
  await quick.page.evaluate(() => {
    document.getElementById('settings-dialog').showModal();
    const box = document.getElementById('autostart');
    for (let i = 0; i < 5; i++) box.click();
  });
  await quick.page.waitForFunction(() => window.__bridge.calls.filter((c) => c[0] === 'autostart.is_enabled').length >= 2);
  assert.deepEqual((await chain(quick.page)).slice(2),
    ['autostart.enable', 'autostart.disable', 'autostart.enable', 'autostart.disable', 'autostart.enable', 'autostart.is_enabled']);
  assert.equal(await quick.page.evaluate(() => window.__bridge.state.on), true);

  // A change the system keeps from taking effect leaves the box as it is there.
  const kept = await desktopDevice(world, { autostart: { keep: true } }, marked);
  await settled(kept.page, 'autostart.is_enabled');
  await kept.page.evaluate(() => document.getElementById('settings-dialog').showModal());
  await kept.page.click('#autostart');
  await kept.page.waitForFunction(() => window.__bridge.calls.filter((c) => c[0] === 'autostart.is_enabled').length === 2);
  await kept.page.waitForFunction(() => !document.getElementById('autostart').checked);
  assert.deepEqual(await toasts(kept.page), []);
});

test('each opening of the settings shows start at login as the system holds it then', LIMIT, async () => {
  const d = await desktopDevice(world, { autostart: { on: true } }, marked);
  await settled(d.page, 'autostart.is_enabled');
  // Switched off, then on again, outside the program (the system's own
  // start-up settings) while the page runs; the settings open each time.
  for (const on of [false, true]) {
    const asked = await count(d.page, 'autostart.is_enabled');
    await d.page.evaluate((v) => {
      window.__bridge.state.on = v;
      document.getElementById('settings-dialog').close();
      document.getElementById('open-settings').click();
    }, on);
    await d.page.waitForFunction((n) => window.__bridge.calls.filter((c) => c[0] === 'autostart.is_enabled').length > n, asked);
    await d.page.evaluate(() => window.__bridge.settled());
    assert.equal((await box(d.page)).checked, on, `switched ${on ? 'on' : 'off'} outside`);
  }
  assert.deepEqual(await toasts(d.page), []);
});

test('the settings name the desktop the page was built for', LIMIT, async () => {
  const texts = (page) => page.evaluate(() => ({
    heading: document.querySelector('#desktop-block h3').textContent,
    label: document.getElementById('autostart').closest('label').textContent,
    hint: document.getElementById('app-version').closest('p').textContent,
    notif: document.getElementById('notif-hint').textContent,
  }));
  const windows = await desktopDevice(world, { version: '0.1.0' });
  await settled(windows.page, 'autostart.is_enabled');
  assert.deepEqual(await texts(windows.page), {
    heading: 'Windows',
    label: 'Lancer l’appli au démarrage de Windows',
    hint: 'Elle démarre discrètement près de l’horloge : les messages te parviennent même fenêtre fermée. Version 0.1.0',
    notif: 'Les notifications arrivent tant que l’appli tourne, même fenêtre fermée : elle reste près de l’horloge, en bas à droite.',
  });

  const linuxWorld = await startDesktopWorld({ platform: 'linux' });
  try {
    const linux = await desktopDevice(linuxWorld, { version: '0.1.0' });
    await settled(linux.page, 'autostart.is_enabled');
    assert.deepEqual(await texts(linux.page), {
      heading: 'Démarrage',
      label: 'Lancer l’appli à l’ouverture de session',
      hint: 'Elle démarre discrètement dans la zone de notification du tableau de bord : les messages te parviennent même fenêtre fermée. Version 0.1.0',
      notif: 'Les notifications arrivent tant que l’appli tourne, même fenêtre fermée : elle reste dans la zone de notification du tableau de bord.',
    });
  } finally {
    await linuxWorld.close();
  }
});

test('in a plain browser nothing of the desktop runs', LIMIT, async () => {
  const d = await world.device();
  await d.page.goto(world.pageUrl);
  await d.page.waitForFunction(() => !document.getElementById('auth').hidden);
  assert.equal(await d.page.evaluate(() => document.getElementById('desktop-block').hidden), true);
  assert.deepEqual(d.problems.filter((p) => p.startsWith('pageerror')), []);
});

test('links go to the default browser; downloads and other addresses are left alone, whichever button', LIMIT, async () => {
  const d = await desktopDevice(world, {});
  // Each link is clicked (a middle click is an "auxclick"); a last listener
  // on the window notes whether the page took the click, then stops the
  // navigation itself.
  const click = (html, { ctrl = false, button = 0 } = {}) => d.page.evaluate(async ([html, ctrl, button]) => {
    const holder = document.createElement('div');
    holder.innerHTML = html;
    document.body.append(holder);
    const type = button === 0 ? 'click' : 'auxclick';
    let taken = null;
    const note = (e) => { taken = e.defaultPrevented; e.preventDefault(); };
    window.addEventListener(type, note);
    window.__bridge.calls.length = 0;
    (holder.querySelector('[data-click]') || holder.firstElementChild)
      .dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, ctrlKey: ctrl, button }));
    window.removeEventListener(type, note);
    holder.remove();
    await new Promise((r) => setTimeout(r, 50));
    return { taken, opened: window.__bridge.calls.filter((c) => c[0] === 'opener.open_url').map((c) => c[1].url) };
  }, [html, ctrl, button]);
  const cases = [
    ['<a href="https://example.org/a?b=1">x</a>', { taken: true, opened: ['https://example.org/a?b=1'] }],
    ['<a href="http://example.org/"><span data-click>dedans</span></a>', { taken: true, opened: ['http://example.org/'] }],
    ['<a href="HTTPS://Example.org/X">x</a>', { taken: true, opened: ['HTTPS://Example.org/X'] }, 'the address as written'],
    ['<a href="https://example.org/f" download="f.txt">x</a>', { taken: false, opened: [] }],
    ['<a href="mailto:a@example.org">x</a>', { taken: false, opened: [] }],
    ['<a href="/ailleurs">x</a>', { taken: false, opened: [] }],
    ['<a href=" https://example.org/">x</a>', { taken: false, opened: [] }, 'as written, a blank first'],
    ['<a>sans adresse</a>', { taken: false, opened: [] }],
  ];
  for (const [html, expected, why] of cases) {
    assert.deepEqual(await click(html), expected, why || html);
    assert.deepEqual(await click(html, { button: 1 }), expected, `middle button: ${why || html}`);
  }
  assert.deepEqual(await click('<a href="https://example.org/c">x</a>', { ctrl: true }), { taken: true, opened: ['https://example.org/c'] });
  assert.deepEqual(await click('<a href="https://example.org/c">x</a>', { button: 2 }), { taken: false, opened: [] }, 'right button');

  await d.page.evaluate(() => { window.ostrelNative.opener.openUrl = () => Promise.reject(new Error('refused')); });
  assert.equal((await click('<a href="https://example.org/">x</a>', { button: 1 })).taken, true);
  assert.deepEqual(await toasts(d.page), ['Impossible d’ouvrir ce lien.']);
});

// With the engine's own mouse: its default for a middle click or a
// Ctrl+click on a link is a new window.
test('a middle click or a Ctrl+click on a link opens it in the browser like a click, and no window', LIMIT, async () => {
  const d = await desktopDevice(world, {});
  const windows = [];
  d.context.on('page', (p) => windows.push(p.url()));
  await d.page.evaluate(() => {
    const a = Object.assign(document.createElement('a'),
      { id: 'a-link', href: 'https://example.org/lien', target: '_blank', rel: 'noopener noreferrer', textContent: 'un lien' });
    a.style.cssText = 'position: fixed; left: 10px; top: 10px; z-index: 99999';
    document.body.append(a);
  });
  for (const how of [{ button: 'middle' }, { modifiers: ['Control'] }, {}]) await d.page.click('#a-link', how);
  await d.page.waitForFunction(() => window.__bridge.calls.filter((c) => c[0] === 'opener.open_url').length === 3);
  await d.page.evaluate(() => window.__bridge.settled());
  assert.deepEqual((await calls(d.page, 'opener.open_url')).map((c) => c[1].url), Array(3).fill('https://example.org/lien'));
  assert.deepEqual(windows, []);
});

// Waits for the offer; yields its text.
async function offer(page) {
  await page.waitForFunction(() => document.getElementById('confirm-dialog').open);
  return page.evaluate(() => [document.getElementById('confirm-text').textContent, document.getElementById('confirm-ok').textContent]);
}
const offerText = (name, version) => `Une nouvelle version de ${name} est prête (${version}). L’installer maintenant ? L’appli redémarre toute seule.`;
const count = async (page, name) => (await calls(page, name)).length;

test('an update is offered once; a failed install offers it again later, a refusal never while the page lives', LIMIT, async () => {
  const { page } = await desktopDevice(world, { updates: [{ version: '9.0.0', install: 'fail' }] }, (p) => p.clock.install());
  assert.deepEqual(await offer(page), [offerText('Ostrel', '9.0.0'), 'Mettre à jour']);
  // Checks while the offer is open stop at once.
  await page.clock.runFor(HOURS_6);
  assert.equal(await count(page, 'updater.check'), 1);
  await page.click('#confirm-ok');
  await settled(page, 'updater.download_and_install');
  assert.deepEqual(await toasts(page), ['Téléchargement de la mise à jour…']);
  assert.equal(await count(page, 'process.restart'), 0);

  // The next timed check offers it again, with the name from the server.
  await page.evaluate(() => { window.__n.S.appName = 'Le Groupe'; });
  await page.clock.runFor(HOURS_6);
  assert.deepEqual(await offer(page), [offerText('Le Groupe', '9.0.0'), 'Mettre à jour']);
  assert.equal(await count(page, 'updater.check'), 2);
  await page.click('#confirm-dialog button[value=cancel]');
  await page.waitForFunction(() => !document.getElementById('confirm-dialog').open);
  await page.clock.runFor(2 * HOURS_6);
  assert.equal(await count(page, 'updater.check'), 2, 'declined: no further check while the page lives');
  assert.equal(await page.evaluate(() => document.getElementById('confirm-dialog').open), false);
});

test('no update offers nothing; an installed update restarts the program', LIMIT, async () => {
  const none = await desktopDevice(world, { updates: [null] }, (p) => p.clock.install());
  await settled(none.page, 'updater.check');
  await none.page.clock.runFor(HOURS_6);
  assert.equal(await count(none.page, 'updater.check'), 2);
  assert.equal(await none.page.evaluate(() => document.getElementById('confirm-dialog').open), false);

  const { page } = await desktopDevice(world, { updates: [null, { version: '9.1.0', install: 'ok' }] }, (p) => p.clock.install());
  await settled(page, 'updater.check');
  await page.clock.runFor(HOURS_6);
  await offer(page);
  await page.click('#confirm-ok');
  await settled(page, 'process.restart');
  assert.deepEqual((await names(page)).filter((n) => n.startsWith('updater') || n.startsWith('process')),
    ['updater.check', 'updater.check', 'updater.download_and_install', 'process.restart']);
});
