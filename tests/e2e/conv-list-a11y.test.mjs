// The message list of a long room is a valid list for accessibility
// checkers although its rows are held in chunks: axe-core (from its npm
// package, put into the page) finds no list-related violation, with day
// separators, the « Nouveaux » line and rows in many chunks, whether laid
// out near the view or not.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { setup } from './conv-harness.mjs';

const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
// the rules about lists and the roles of their items
const RULES = ['list', 'listitem', 'aria-required-children', 'aria-required-parent', 'aria-allowed-role', 'presentation-role-conflict'];

test('a long room\'s message list held in chunks is a valid list (axe: no list violation)', { timeout: 120_000 }, async (t) => {
  const w = await setup();
  t.after(() => w.close());
  w.srv.keys.pageSize = 300;
  const ana = await w.bot('ana');
  const bob = await w.device('bob');
  const r = await w.room('long', { members: [ana, bob] });
  // three days of messages, bob having read up to the middle one
  const t0 = Date.now() - 3 * 24 * 3600_000;
  const ids = [];
  for (let i = 0; i < 300; i++) ids.push((await r.post(ana, `message ${i}`, t0 + i * 15 * 60_000)).id);
  w.srv.state.reads.set(bob.id, new Map([[r.id, ids[150]]]));
  await ana.connect();
  await bob.start();
  const page = bob.page;
  await page.waitForFunction(() => document.querySelectorAll('#messages .msg').length === 300);
  const shape = await page.evaluate(() => ({
    chunks: document.getElementById('messages').childElementCount,
    days: document.querySelectorAll('#messages .day').length,
    marker: document.querySelectorAll('#messages .new-marker').length,
  }));
  assert.ok(shape.chunks > 3 && shape.days >= 3 && shape.marker === 1, JSON.stringify(shape));
  // (evaluated through the protocol: the page's policy allows no inline script)
  await page.evaluate(AXE);
  const check = () => page.evaluate(async (rules) => {
    const result = await window.axe.run({ include: [['#messages']] }, { runOnly: { type: 'rule', values: rules } });
    return result.violations.map((v) => `${v.id} (${v.impact}): ${v.nodes.length} nodes, ${v.nodes[0].failureSummary.replace(/\s+/g, ' ')}`);
  }, RULES);
  // at the bottom (the older chunks skipped), then at the top
  assert.deepEqual(await check(), []);
  await page.evaluate(async () => {
    document.getElementById('scroller').scrollTop = 0;
    for (let i = 0; i < 4; i++) await new Promise((done) => requestAnimationFrame(done));
  });
  assert.deepEqual(await check(), []);
});
