// How far the message view scrolls to bring a row into view with the
// control of it that holds the focus.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { revealShift } from '../../page/ui/place.js';

test('revealShift: the least that shows the row; a row taller than the view shows its top, never losing the focus', () => {
  const view = { top: 100, bottom: 400 };
  const cases = [
    ['wholly in view', { top: 120, bottom: 200 }, { top: 120, bottom: 150 }, 0],
    ['below the edge, its bar in view', { top: 380, bottom: 460 }, { top: 380, bottom: 410 }, 60],
    ['above the edge', { top: 60, bottom: 150 }, { top: 120, bottom: 150 }, -40],
    ['exactly the view', { top: 100, bottom: 400 }, { top: 100, bottom: 130 }, 0],
    ['taller, focus on its bar near the bottom', { top: 380, bottom: 900 }, { top: 380, bottom: 410 }, 280],
    ['taller, focus far down in it', { top: 0, bottom: 900 }, { top: 850, bottom: 880 }, 480],
    ['taller, focus low, its top above', { top: -200, bottom: 500 }, { top: 360, bottom: 390 }, -10],
    ['taller, covering the view, focus in view', { top: 50, bottom: 450 }, { top: 200, bottom: 230 }, -50],
  ];
  for (const [name, box, focus, want] of cases) assert.equal(revealShift(view, box, focus), want, name);
});
