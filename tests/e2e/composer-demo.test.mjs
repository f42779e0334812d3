// The demo group as a newcomer meets it in the page: registered through the
// invitation link, they write in the open room with a mention completed from
// the suggestions, and the simulated member answers them there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDemo, DEMO_MEMBER } from '../server/demo.mjs';
import { startPageServer } from '../support/page-server.mjs';
import { launchDevice } from '../support/chromium.mjs';

test('a newcomer mentions the simulated member from the composer and is answered', { timeout: 120_000 }, async (t) => {
  const home = mkdtempSync(join(tmpdir(), 'ostrel-demo-composer-'));
  const demo = await startDemo({ port: 0, file: join(home, 'state.json'), fresh: true, log: false });
  const pages = await startPageServer({ server: demo.url });
  const d = await launchDevice();
  t.after(async () => {
    await d.close();
    await pages.close();
    await demo.close();
    rmSync(home, { recursive: true, force: true });
  });
  const { page } = d;
  const { code } = demo.makeInvite();
  await page.goto(`${pages.url}/?invite=${code}`);
  await page.locator('#register-form').waitFor();
  await page.fill('#register-form [name=username]', 'zoé');
  await page.fill('#register-form [name=password]', 'un mot de passe de test');
  await page.click('#register-form button[type=submit]');
  // the room opens and its history can be read once the member passed the key on
  await page.locator('#messages .msg:not(.pending) .content:not(.locked)').first().waitFor({ timeout: 30_000 });

  const input = page.locator('#input');
  await input.click();
  await page.keyboard.type('Salut @cam');
  await page.locator('#mention-list .mention-opt').first().waitFor();
  await page.keyboard.press('Tab');
  await page.keyboard.type('ça va ?');
  assert.equal(await input.inputValue(), `Salut @${DEMO_MEMBER} ça va ?`);
  await page.keyboard.press('Enter');
  // the answer is a reply to the newcomer's message, drawn in the room
  const answer = page.locator('#messages .msg.has-reply', { hasText: 'zoé' }).last();
  await answer.waitFor({ timeout: 20_000 });
  assert.match(await answer.locator('.reply-ref .excerpt').textContent(), /Salut @camille ça va \?/);
});
