// The page checked with axe-core (WCAG 2.1 A and AA) in Chromium: the room
// view, its drawers, the dialogs and the reaction palette, at 1280 and 380
// pixels, in the light and the dark theme. No serious or critical
// violation may be left.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { livedIn, row } from './a11y-support.mjs';

const AXE = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
const LIMIT = 300_000;
let world;

before(async () => {
  world = await livedIn();
  // axe comes in the way Playwright injects scripts, untouched by the page's
  // security policy
  await world.page.context().addInitScript({ path: AXE });
  await world.page.reload();
  await world.page.waitForFunction((id) => window.__c.S.current === id && window.__c.getBox(id).loaded
    && document.querySelector('#messages img[data-zoom]'), world.general.id);
});
after(() => world?.w.close());

// The serious and critical violations on the page as it stands, one line
// per rule and element.
async function violations(page) {
  return page.evaluate(async () => {
    // colours measured once they have stopped changing (a theme switched,
    // a dialog popping in, a drawer sliding)
    await new Promise((r) => requestAnimationFrame(r));
    await Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {})));
    const result = await window.axe.run(document, {
      runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'] },
      elementRef: true,
      resultTypes: ['violations'],
    });
    const out = [];
    for (const v of result.violations) {
      if (v.impact !== 'serious' && v.impact !== 'critical') continue;
      for (const node of v.nodes) {
        out.push(`${v.id} (${v.impact}): ${node.target.join(' ')} ${node.failureSummary ? node.failureSummary.split('\n').slice(1, 2).join('') : ''}`.trim());
      }
    }
    return out;
  });
}

const click = (page, id) => page.evaluate((i) => document.getElementById(i).click(), id);
const closeDialogs = (page) => page.evaluate(() => {
  for (const d of document.querySelectorAll('dialog[open]')) d.close('cancel');
  const pop = document.getElementById('emoji-pop');
  if (pop.matches(':popover-open')) pop.hidePopover();
});

for (const width of [1280, 380]) {
  for (const scheme of ['light', 'dark']) {
    test(`axe: room view, drawers, dialogs and palette at ${width} px, ${scheme}`, { timeout: LIMIT }, async () => {
      const { page, said, dm, general } = world;
      await page.setViewportSize({ width, height: 800 });
      await page.emulateMedia({ colorScheme: scheme });
      await page.evaluate((id) => window.__c.ctx.events.emit('room:open', { channelId: id }), general.id);
      const found = {};
      const check = async (view) => {
        const v = await violations(page);
        if (v.length) found[view] = v;
      };
      await check('room');
      // a focused row takes the hovered look: the mention in it still reads
      await page.evaluate((id) => document.querySelector(`#messages .msg[data-id="${id}"] [data-action="reply"]`).focus(), said.mention.id);
      await check('room, the mention row focused');
      await page.evaluate(() => document.activeElement.blur());
      if (width < 761) {
        await click(page, 'open-side');
        await check('sidebar drawer');
        await page.keyboard.press('Escape');
        await click(page, 'toggle-members');
        await check('members drawer');
        await page.keyboard.press('Escape');
      }
      await click(page, 'open-settings');
      await check('settings');
      await closeDialogs(page);
      await click(page, 'new-channel');
      await check('room dialog');
      await closeDialogs(page);
      await click(page, 'new-dm');
      await check('person picker');
      await closeDialogs(page);
      await page.evaluate((id) => document.querySelector(`#messages .msg[data-id="${id}"] [data-action="delete"]`).click(), said.own.id);
      await page.locator('#confirm-dialog[open]').waitFor();
      await check('confirmation');
      await closeDialogs(page);
      await row(page, said.picture.id).locator('img[data-zoom]').click();
      await check('picture viewer');
      await closeDialogs(page);
      await page.evaluate((id) => document.querySelector(`#messages .msg[data-id="${id}"] [data-action="react-pick"]`).click(), said.chloe.id);
      await check('reaction palette');
      await closeDialogs(page);
      await page.evaluate((id) => window.__c.ctx.events.emit('room:open', { channelId: id }), dm.id);
      await page.waitForFunction(() => !document.getElementById('verify-peer').hidden);
      await click(page, 'verify-peer');
      await page.locator('#verify-dialog[open]').waitFor();
      await check('safety code');
      await closeDialogs(page);
      assert.deepEqual(found, {});
    });
  }
}
