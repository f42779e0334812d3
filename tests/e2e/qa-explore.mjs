import { composeWorld, member, openRoom, sleep } from './compose-support.mjs';
const world = await composeWorld();
const errs = [];
const g = world.fx.rooms.general.id;
const a = await member(world, 'alice', g);
const b = await member(world, 'bruno', g);
for (const [n, d] of [['alice', a], ['bruno', b]]) {
  d.page.on('console', (m) => { if (m.type() === 'error' || m.type() === 'warning') errs.push(n + ' ' + m.type() + ' ' + m.text()); });
  d.page.on('pageerror', (e) => errs.push(n + ' pageerror ' + e.message));
}
await a.page.locator('#composer-input, textarea').first().click();
await a.page.keyboard.type('je tape');
await sleep(700);
await b.page.screenshot({ path: '/tmp/qa-shots/c5-bruno-typing.png' });
await a.page.keyboard.press('Enter');
await sleep(1500);
await a.page.screenshot({ path: '/tmp/qa-shots/c6-alice-read.png' });
// bruno leaves: alice sees presence
await b.context.close?.();
await b.close?.();
await sleep(2000);
await a.page.screenshot({ path: '/tmp/qa-shots/c7-alice-bruno-gone.png' });
await a.page.setViewportSize({ width: 380, height: 700 });
await sleep(500);
await a.page.screenshot({ path: '/tmp/qa-shots/c8-alice-narrow.png' });
console.log(errs.join('\n'));
process.exit(0);
