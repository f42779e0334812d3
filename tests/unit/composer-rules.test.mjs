// The composer's decisions: the order of a submit's checks, what an edit
// and a new message carry, typing marks, the message ArrowUp edits, Enter.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  planEdit, planNew, editPayload, fileMetaOf, pendingMessage, typingDue, lastEditable, enterSends,
} from '../../page/features/composer/rules.js';
import { giveBackText, appendToDraft, textsByRoom } from '../../page/features/composer/give-back.js';
import { unconfirmedNotice } from '../../page/features/signin/unconfirmed.js';

const at4000 = 'é'.repeat(4000);
// an emoji outside the first plane counts two code units
const at4001 = '😀' + 'a'.repeat(3999);

test('an edit: the first check that fails decides', () => {
  const m = { id: 5, content: 'avant', attachment: null };
  const withFile = { ...m, attachment: { id: 9, key: 'k' } };
  const cases = [
    ['after', undefined, true, 'gone'],
    ['', m, false, 'delete'], // before the link
    ['', withFile, true, 'send'], // emptied, but the file stays
    ['avant', m, false, 'same'],
    [at4001, m, false, 'long'],
    [at4000, m, false, 'offline'],
    [at4000, m, true, 'send'],
  ];
  for (const [text, msg, connected, want] of cases) assert.equal(planEdit(text, msg, connected), want, `${text.slice(0, 8)} ${want}`);
});

test('a new message: upload first, then emptiness, length, link', () => {
  const cases = [
    ['x', { done: false }, true, 'uploading'],
    ['', { done: false }, false, 'uploading'],
    ['', null, false, 'empty'],
    ['', { done: true }, true, 'send'], // the file alone
    [at4001, null, false, 'long'],
    [at4000, null, false, 'offline'],
    [at4000, null, true, 'send'],
  ];
  for (const [text, upload, connected, want] of cases) assert.equal(planNew(text, upload, connected), want, want);
});

test('an edit carries the reply id, its own id and the file description rebuilt with missing sizes as null', () => {
  const attachment = { id: 3, key: 'K', iv: 'IV', name: 'a.pdf', mime: 'application/pdf', size: 12 };
  const p = editPayload({ id: 8, reply: { id: 2 }, attachment }, 'neuf');
  assert.deepEqual(Object.keys(p), ['t', 'r', 'e', 'f']);
  assert.deepEqual(p, { t: 'neuf', r: 2, e: 8, f: { k: 'K', iv: 'IV', n: 'a.pdf', m: 'application/pdf', s: 12, w: null, h: null } });
  assert.deepEqual(fileMetaOf({ ...attachment, width: 40, height: 0 }).w, 40);
  // an old unencrypted file is not described
  assert.deepEqual(editPayload({ id: 8, reply: null, attachment: { id: 3, size: 4 } }, 'x'), { t: 'x', r: null, e: 8 });
});

test('a pending message: the reply excerpt is cut at 160 code units; only a finished upload goes', () => {
  const reply = { id: 4, userId: 2, content: 'q'.repeat(200), attachment: { id: 1 } };
  const upload = { done: true, attachment: { id: 7 }, meta: { k: 'K' } };
  const p = pendingMessage({ nonce: 'n1', text: 'salut', channelId: 3, userId: 1, reply, upload, now: 99 });
  assert.equal(p.id, 'pn1');
  assert.deepEqual(p.reply, { id: 4, userId: 2, excerpt: 'q'.repeat(160), hasAttachment: true });
  assert.deepEqual([p.attachment, p.file, p.pending, p.createdAt, p.reactions], [{ id: 7 }, { k: 'K' }, true, 99, []]);
  const bare = pendingMessage({ nonce: 'n2', text: 'x', channelId: 3, userId: 1, reply: { id: 4, userId: 2 }, upload: { done: false }, now: 1 });
  assert.deepEqual([bare.reply.excerpt, bare.reply.hasAttachment, bare.attachment, bare.file], ['', false, null, null]);
});

test('typing marks: not for blank text, not during an edit, one per 3 s', () => {
  assert.equal(typingDue('a', false, 0, 1000), true);
  assert.equal(typingDue('  \n', false, 0, 10_000), false);
  assert.equal(typingDue('a', true, 0, 10_000), false);
  assert.equal(typingDue('a', false, 1000, 4000), false);
  assert.equal(typingDue('a', false, 1000, 4001), true);
});

test('ArrowUp edits the last own message that has text', () => {
  const list = [
    { id: 1, userId: 1, content: 'un' },
    { id: 2, userId: 1, content: 'deux' },
    { id: 3, userId: 2, content: 'autre' },
    { id: 4, userId: 1, content: '', attachment: { id: 1 } },
    { id: 5, userId: 1, content: '', locked: true },
    { id: 'p6', userId: 1, content: 'en route', pending: true },
  ];
  assert.equal(lastEditable(list, 1).id, 2);
  assert.equal(lastEditable(list, 3), undefined);
});

test('Enter sends without Shift, outside a composition, off touch screens', () => {
  const key = (o) => ({ key: 'Enter', shiftKey: false, isComposing: false, ...o });
  assert.equal(enterSends(key({}), false), true);
  assert.equal(enterSends(key({ shiftKey: true }), false), false);
  assert.equal(enterSends(key({ isComposing: true }), false), false);
  assert.equal(enterSends(key({ keyCode: 229 }), false), false);
  assert.equal(enterSends(key({}), true), false);
});

test('a failed message comes back only into an empty field of its room, outside an edit', () => {
  const p = { channelId: 3, content: 'perdu' };
  const cases = [
    ['', { current: 3, editing: null }, 'perdu'],
    ['déjà', { current: 3, editing: null }, 'déjà'],
    ['', { current: 4, editing: null }, ''],
    ['', { current: 3, editing: 9 }, ''],
  ];
  for (const [before, state, after] of cases) {
    const field = { value: before };
    giveBackText(field, p, state);
    assert.equal(field.value, after);
  }
});

test('unconfirmed texts go after each room\'s draft, in the order sent, never replacing it', () => {
  const byRoom = textsByRoom([
    { channelId: 1, content: 'A' }, { channelId: 2, content: 'B' }, { channelId: 1, content: 'C' },
  ]);
  assert.deepEqual([...byRoom], [[1, 'A\nC'], [2, 'B']]);
  for (const [draft, want] of [['', 'A\nC'], ['déjà', 'déjà\nA\nC'], ['déjà\n', 'déjà\nA\nC'], ['  ', '  \nA\nC']]) {
    assert.equal(appendToDraft(draft, byRoom.get(1)), want, JSON.stringify(draft));
  }
});

test('the notice after unconfirmed messages: one or several, and the other rooms holding their text', () => {
  const ONE = 'La connexion a été coupée avant que ton message soit confirmé : vérifie qu’il est bien arrivé avant de le renvoyer.';
  const SEVERAL = 'La connexion a été coupée avant que tes messages soient confirmés : vérifie qu’ils sont bien arrivés avant de les renvoyer.';
  const general = { id: 1, kind: 'text', name: 'général' };
  const projets = { id: 2, kind: 'text', name: 'projets' };
  const arabic = { id: 3, kind: 'text', name: 'نقاش' };
  const dm = { id: 4, kind: 'dm', name: '', members: [9, 7] };
  const names = { 7: 'Léa' };
  const nameOf = (id) => names[id];
  const cases = [
    [1, [general], 1, ONE],
    [2, [general], 1, SEVERAL],
    [1, [], 1, ONE], // an attachment alone, or a room gone
    [1, [projets], 1, `${ONE} Ton texte t’attend dans #projets.`],
    [3, [general, projets], 1, `${SEVERAL} Ton texte t’attend ici et dans #projets.`],
    [3, [projets, dm, arabic], 1, `${SEVERAL} Ton texte t’attend dans #projets, ta conversation avec Léa et #\u2068نقاش\u2069.`],
    [1, [undefined, projets], null, `${ONE} Ton texte t’attend dans #projets.`],
  ];
  for (const [count, rooms, open, want] of cases) assert.equal(unconfirmedNotice(count, rooms, open, nameOf, 9), want);
});
