// A logout that comes in while a room key is being made, or while the
// directory of names waits to be written: nothing of the ended login stays
// in memory or on the device but the trust record.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setup, sleep } from './keys-harness.mjs';

test('a logout right after a key was announced, or before the directory is written, leaves only the trust record', async (t) => {
  const g = await setup();
  t.after(() => g.close());
  const room = g.srv.addChannel({ kind: 'text', name: 'g' });
  const bob = await g.device('bob');
  const kept = async () => (await bob.page.evaluate(() => window.__t.stored())).filter((k) => k !== 'trust');
  // the directory of the start is written
  for (let i = 0; i < 100 && !(await kept()).includes('directory'); i += 1) await sleep(50);
  assert.ok((await kept()).includes('directory'));

  // the login ends the moment the key's announcement leaves the page
  await bob.page.evaluate((id) => {
    const send = WebSocket.prototype.send;
    WebSocket.prototype.send = function sendThenLogOut(data) {
      send.call(this, data);
      if (String(data).includes('"keys:new"')) {
        WebSocket.prototype.send = send;
        window.__t.forgetKeys();
      }
    };
    window.__t.queue(id, 'au revoir');
  }, room.id);
  await g.control.waitFor(() => g.control.framesIn('keys:new', bob.id).length === 1, { what: 'keys:new' });
  await sleep(300);
  assert.equal(await bob.page.evaluate(() => window.__t.K.keys.size), 0);
  assert.deepEqual(await kept(), []);

  // a new start schedules the directory; the login ends within its delay
  await bob.page.evaluate(async () => {
    window.__t.keys.saveDirectory();
    await window.__t.forgetKeys();
  });
  await sleep(500);
  assert.deepEqual(await kept(), []);
});
