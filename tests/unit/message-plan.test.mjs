// The plan of the message list in Paris time: groups, day separators and
// the one "Nouveaux" separator.
import { test } from 'node:test';
import assert from 'node:assert/strict';

process.env.TZ = 'Europe/Paris';
const { planMessages, floorIndex, isGrouped } = await import('../../page/ui/message-plan.js');

const at = (d, h, mi, s = 0) => new Date(2026, 5, d, h, mi, s).getTime();
const sameDay = (a, b) => new Date(a).toDateString() === new Date(b).toDateString();
const dayLabel = (ts) => `jour ${new Date(ts).getDate()}`;
const ME = 1;
const msg = (id, userId, createdAt, extra = {}) => ({ id, userId, createdAt, ...extra });

// One letter per row: D(day label) N(ew) or the message id with "+" when it
// continues a group.
const shape = (rows) => rows.map((r) => {
  if (r.kind === 'day') return `D(${r.label})`;
  if (r.kind === 'new') return 'N';
  return `${r.message.id}${r.first ? '' : '+'}`;
});
const plan = (messages, { pending = [], marker = 0 } = {}) =>
  planMessages({ messages, pending, marker, meId: ME, sameDay, dayLabel });

test('grouping: same author under seven minutes on one local day, no reply', () => {
  assert.equal(new Date(at(10, 12, 0)).getTimezoneOffset(), -120, 'Paris summer time');
  const cases = [
    ['6:59 apart', msg(1, 2, at(10, 12, 0)), msg(2, 2, at(10, 12, 6, 59)), true],
    ['7:00 apart', msg(1, 2, at(10, 12, 0)), msg(2, 2, at(10, 12, 7)), false],
    ['another author', msg(1, 2, at(10, 12, 0)), msg(2, 3, at(10, 12, 1)), false],
    ['a reply', msg(1, 2, at(10, 12, 0)), msg(2, 2, at(10, 12, 1), { reply: { id: 1 } }), false],
    ['across midnight', msg(1, 2, at(10, 23, 58)), msg(2, 2, at(11, 0, 1)), false],
    ['a pending copy', msg(1, ME, at(10, 12, 0)), msg('pa', ME, at(10, 12, 3), { pending: true }), true],
  ];
  for (const [name, prev, m, expected] of cases) assert.equal(isGrouped(m, prev, sameDay), expected, name);
  assert.equal(isGrouped(msg(1, 2, at(10, 12, 0)), null, sameDay), false);
});

test('day separators before the first message and at each new local day', () => {
  const rows = plan([
    msg(1, 2, at(10, 23, 50)), msg(2, 2, at(10, 23, 55)), msg(3, 2, at(11, 0, 1)), msg(4, 3, at(11, 0, 2)),
  ]);
  assert.deepEqual(shape(rows), ['D(jour 10)', '1', '2+', 'D(jour 11)', '3', '4']);
  const first = rows.find((r) => r.kind === 'msg');
  assert.equal(first.previous, null);
  assert.equal(rows.at(-1).previous.id, 3, 'the previous message decides grouping');
});

test('"Nouveaux": once, before the first later message of someone else', () => {
  const t = (i) => at(10, 12, i);
  const cases = [
    ['read mark 120, then 121 and 122 from others',
      [msg(119, 2, t(0)), msg(120, ME, t(1)), msg(121, 2, t(2)), msg(122, 3, t(3))], {},
      ['D(jour 10)', '119', '120', 'N', '121', '122']],
    ['the user\'s own 121 is passed over',
      [msg(120, 2, t(0)), msg(121, ME, t(1)), msg(122, 2, t(2))], {},
      ['D(jour 10)', '120', '121', 'N', '122']],
    ['after the day separator of that message',
      [msg(120, 2, at(10, 23, 0)), msg(121, 2, at(11, 8, 0))], {},
      ['D(jour 10)', '120', 'D(jour 11)', 'N', '121']],
    ['never before a pending message',
      [msg(120, 2, t(0))], { pending: [msg('pq', ME, t(1), { pending: true })] },
      ['D(jour 10)', '120', 'pq']],
    ['no separator in a room never read',
      [msg(1, 2, t(0)), msg(2, 2, t(1))], { marker: 0 },
      ['D(jour 10)', '1', '2+']],
    ['nothing newer than the mark',
      [msg(119, 2, t(0)), msg(120, 2, t(1))], {},
      ['D(jour 10)', '119', '120+']],
  ];
  for (const [name, messages, opts, expected] of cases) {
    assert.deepEqual(shape(plan(messages, { marker: 120, ...opts })), expected, name);
  }
});

test('pending messages follow the stored ones and take part in grouping', () => {
  const rows = plan([msg(5, ME, at(10, 12, 0))], {
    pending: [msg('pa', ME, at(10, 12, 1), { pending: true }), msg('pb', ME, at(10, 12, 9), { pending: true })],
  });
  assert.deepEqual(shape(rows), ['D(jour 10)', '5', 'pa+', 'pb']);
  assert.ok(rows.filter((r) => r.kind === 'msg').every((r) => r.own));
});

test('keys name each row from one plan to the next; a floor draws a message with its separators', () => {
  const list = [msg(1, 2, at(10, 12, 0)), msg(2, 2, at(10, 12, 1)), msg(5, 3, at(11, 9, 0)), msg(7, 2, at(11, 9, 1))];
  const rows = plan(list, { marker: 2, pending: [msg('pa', ME, at(11, 9, 2), { pending: true })] });
  const keys = rows.map((r) => r.key);
  assert.deepEqual(keys, ['d1', 'm1', 'm2', 'd5', 'n5', 'm5', 'm7', 'mpa']);
  // an older page above leaves the keys of the rows below as they were
  const older = plan([msg(0, 3, at(9, 8, 0)), ...list], { marker: 2, pending: [msg('pa', ME, at(11, 9, 2), { pending: true })] });
  assert.deepEqual(older.map((r) => r.key).slice(2), keys);
  const cases = [
    [null, 0], [1, 0], [2, 2], [3, 3], [5, 3], [6, 6], [8, 7],
  ];
  for (const [floor, index] of cases) assert.equal(floorIndex(rows, floor), index, `floor ${floor}`);
  assert.equal(floorIndex(plan(list), 8), 6, 'nothing at or above the floor: nothing drawn');
});
