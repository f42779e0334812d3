// Mention badges, the document title, the application badge and the
// drawer button's dot.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { badgeInfo, titleInfo, sideDotShown } from '../../page/ui/counts.js';

test('badgeInfo: "99+" above 99, the full number in the label', () => {
  const cases = [
    [0, null],
    [undefined, null],
    [1, { text: '1', label: '1 non lu pour toi' }],
    [99, { text: '99', label: '99 non lus pour toi' }],
    [100, { text: '99+', label: '100 non lus pour toi' }],
    [150, { text: '99+', label: '150 non lus pour toi' }],
  ];
  for (const [n, expected] of cases) assert.deepEqual(badgeInfo(n), expected, String(n));
});

test('titleInfo: mention total, else a bullet for an unread room, else the name', () => {
  const rooms = [{ id: 1, lastMessageId: 10 }, { id: 2, lastMessageId: 20 }, { id: 3, lastMessageId: 0 }];
  const allRead = new Map([[1, 10], [2, 20]]);
  const cases = [
    ['three mentions over two rooms', allRead, new Map([[1, 2], [2, 1]]), { title: '(3) Ostrel', total: 3, badge: 3 }],
    ['not capped', allRead, new Map([[1, 150]]), { title: '(150) Ostrel', total: 150, badge: 150 }],
    ['an unread room, no mention', new Map([[1, 10], [2, 19]]), new Map(), { title: '• Ostrel', total: 0, badge: null }],
    ['a room never read', new Map([[1, 10]]), new Map(), { title: '• Ostrel', total: 0, badge: null }],
    ['everything read', allRead, new Map(), { title: 'Ostrel', total: 0, badge: null }],
  ];
  for (const [name, reads, mentions, expected] of cases) {
    assert.deepEqual(titleInfo({ appName: 'Ostrel', channels: rooms, reads, mentions }), expected, name);
  }
});

test('sideDotShown: another room unread or with mentions; the open one does not count', () => {
  const rooms = [{ id: 1, lastMessageId: 10 }, { id: 2, lastMessageId: 20 }];
  const dot = (reads, mentions, current) => sideDotShown({ channels: rooms, reads: new Map(reads), mentions: new Map(mentions), current });
  assert.equal(dot([[2, 20]], [], 1), false, 'only the open room is unread');
  assert.equal(dot([[1, 10]], [], 1), true, 'room 2 is unread');
  assert.equal(dot([[1, 10], [2, 20]], [[2, 1]], 1), true, 'room 2 has a mention');
  assert.equal(dot([[1, 10], [2, 20]], [[1, 4]], 1), false);
});
