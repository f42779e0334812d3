// The page's notification texts laid out as a notification service lays
// them out (Pango, each paragraph in the direction of its first strong
// letter, isolated or not): the program's own sentences read left to
// right, a member's text in the direction the page gives it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { shellPath } from '../support/shell.mjs';
import { notifBody, notifTitle } from '../../page/ui/notify-text.js';

// One direction per text, in order.
const directions = (texts) => execFileSync(shellPath('ostrel-paragraph-direction'), { input: `${texts.join('\n')}\n` })
  .toString().trim().split('\n');

const members = new Set(['שרה', 'سارة', 'bob']);
const body = (content, more = {}) => notifBody({ content, ...more }, (n) => members.has(n));

test('notification titles and bodies read in the direction their reader expects', () => {
  const cases = [
    [notifTitle('שרה', { kind: 'text', name: 'général' }), 'ltr', 'a right-to-left author in a room'],
    [notifTitle('Bob', { kind: 'text', name: 'נקודה' }), 'ltr', 'a right-to-left room'],
    [notifTitle('سارة', { kind: 'dm' }), 'ltr', 'a right-to-left author in private'],
    [body('@שרה bonjour'), 'ltr', 'a right-to-left mention first'],
    [body('salut @سارة 12 fois'), 'ltr', 'a mention inside'],
    [body('voir https://exemple.org/سلام/123/fin ici'), 'ltr', 'an address with right-to-left parts'],
    [body('مرحبا @bob !'), 'rtl', 'an Arabic text'],
    [body('https://exemple.org/a שלום'), 'rtl', 'a Hebrew text after an address'],
    [body('', { attachment: { mime: 'application/pdf', name: 'تقرير مالي.pdf' } }), 'ltr', 'a right-to-left file name'],
    [body('', { locked: true }), 'ltr', 'a locked message'],
  ];
  assert.deepEqual(directions(cases.map(([text]) => text)), cases.map(([, dir]) => dir),
    cases.map(([, dir, what]) => `${what}: ${dir}`).join('; '));
  // What the marks are for: without its first character, a mention of a
  // right-to-left name turns the whole paragraph
  assert.deepEqual(directions([body('@שרה bonjour').slice(1), notifTitle('שרה', { kind: 'dm' }).slice(1)]), ['rtl', 'rtl']);
});
