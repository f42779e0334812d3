// Shared set-up of the composer and message-action tests: the whole client
// with a test entry that exposes its state and events bus as window.__c, the
// seed group on a test chat server, simulated members, and helpers to sign
// in, open a room and find rows.
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import { startWorld, login } from './session-support.mjs';

const ROOT = fileURLToPath(new URL('../..', import.meta.url));

const ENTRY = `
import './page/main.js';
import { ctx } from './page/core/ctx.js';
import { S, drafts, getBox } from './page/core/state.js';
window.__c = { S, drafts, getBox, ctx };
`;

export async function composeWorld() {
  const out = await build({
    stdin: { contents: ENTRY, resolveDir: ROOT, sourcefile: 'compose-entry.js' },
    bundle: true, format: 'esm', write: false, logLevel: 'warning',
    external: ['/config.js', '/crypto.js'],
  });
  const world = await startWorld({ extra: { '/app.js': { body: out.outputFiles[0].text, type: 'text/javascript' } } });
  world.fx = await world.control.seed();
  return world;
}

// A signed-in member's device, with the room `roomId` open and its rows
// drawn. `options` go to the browser context (touch screens).
export async function member(world, name, roomId, options = {}) {
  const d = await world.device(options);
  await d.page.goto(world.pageUrl);
  await login(world, d, name, world.fx.members[name].password);
  await openRoom(d.page, roomId);
  return d;
}

export async function openRoom(page, roomId) {
  await page.evaluate((id) => window.__c.ctx.events.emit('room:open', { channelId: id }), roomId);
  await page.waitForFunction((id) => window.__c.S.current === id && window.__c.getBox(id).loaded, roomId);
  await page.locator('#messages .msg').first().waitFor();
}

// The row of a message, found by its id.
export const row = (page, id) => page.locator(`#messages .msg[data-id="${id}"]`);

// The frames of a type a member sent, as the server logged them.
export const sent = (world, type, who) => world.control.framesIn(type, who);

// Waits until a member has sent `n` frames of a type; yields the last one.
export async function sentNth(world, type, who, n) {
  return world.control.waitFor(() => sent(world, type, who)[n - 1], { what: `${type} #${n} from ${who}` });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The last loaded message of the open room written by the member.
export const lastOwn = (page) => page.evaluate(() => {
  const { S, getBox } = window.__c;
  const list = getBox(S.current).list.filter((m) => m.userId === S.me.id);
  const m = list[list.length - 1];
  return m && { id: m.id, content: m.content };
});
