// Message actions without the page: who is offered what, where the
// reaction palette stands, how far a finger may drift in a long press.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { offersFor, placePop, pressDrifted, QUICK, EMOJIS } from '../../page/features/actions/offers.js';

test('who is offered what', () => {
  const me = { id: 1, isAdmin: false };
  const admin = { id: 1, isAdmin: true };
  const own = { id: 5, userId: 1, content: 'a' };
  const other = { id: 6, userId: 2, content: 'b' };
  const locked = { id: 7, userId: 1, content: '', locked: true };
  const fileOnly = { id: 8, userId: 2, content: '', attachment: { id: 1 } };
  const pick = (o) => Object.entries(o).filter(([, v]) => v).map(([k]) => k).join(' ');
  assert.equal(pick(offersFor(own, me)), 'react reply copy edit delete');
  assert.equal(pick(offersFor(other, me)), 'react reply copy');
  assert.equal(pick(offersFor(other, admin)), 'react reply copy delete');
  assert.equal(pick(offersFor(locked, me)), 'react reply edit delete');
  assert.equal(pick(offersFor(fileOnly, me)), 'react reply');
  assert.equal(pick(offersFor({ ...own, pending: true }, me)), '');
});

test('the palette: right-aligned 8 px inside the window, above its button or below near the top', () => {
  const W = 280;
  const H = 120;
  // room above: right-aligned with the button, 6 px above it
  assert.deepEqual(placePop({ top: 400, bottom: 430, right: 700 }, W, H, 1280), { left: 420, top: 274 });
  // near the top: below the button
  assert.deepEqual(placePop({ top: 100, bottom: 130, right: 700 }, W, H, 1280), { left: 420, top: 136 });
  // near the left edge: 8 px in; near the right edge: 8 px in
  assert.deepEqual(placePop({ top: 400, bottom: 430, right: 100 }, W, H, 1280).left, 8);
  assert.deepEqual(placePop({ top: 400, bottom: 430, right: 1400 }, W, H, 1280).left, 992);
  // a window narrower than the palette: the right-hand bound wins
  assert.deepEqual(placePop({ top: 400, bottom: 430, right: 200 }, W, H, 250).left, -38);
});

test('a long press survives 10 px of drift, not 10.5', () => {
  assert.equal(pressDrifted({ x: 0, y: 0 }, 6, 8), false);
  assert.equal(pressDrifted({ x: 0, y: 0 }, 10.5, 0), true);
});

test('the emoji lists', () => {
  assert.equal(QUICK.join(''), '👍❤️😂😮😢🔥');
  assert.equal(EMOJIS.length, 24);
  assert.equal(EMOJIS[1], '\u2764\uFE0F');
  assert.equal(EMOJIS[20], '\u{1FAE1}');
});
