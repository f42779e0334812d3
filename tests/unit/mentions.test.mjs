// Mention suggestions in the composer and the text once one is picked.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { suggestMentions, insertMention, moveSelection, EVERYONE } from '../../page/ui/mentions.js';

const ME = 1;
const users = [
  { id: 1, username: 'moi', online: true },
  { id: 2, username: 'zoé', online: true },
  { id: 3, username: 'Émile' },
  { id: 4, username: 'alice' },
  { id: 5, username: 'Bob', online: true },
  { id: 6, username: 'élise', online: true },
  { id: 7, username: 'alain', removed: true, online: true },
  { id: 8, username: 'Toufik' },
  { id: 9, username: 'emile' },
  { id: 10, username: 'Yann' },
];
const names = (r) => r && r.items.map((u) => u.username);
const at = (text, caret = text.length) => suggestMentions(text, caret, users, ME);

test('suggestions: online first, then French order, at most six, then "tous"', () => {
  assert.deepEqual(names(at('@')), ['Bob', 'élise', 'zoé', 'alice', 'emile', 'Émile', 'tous']);
  assert.equal(at('@').items.at(-1), EVERYONE);
  assert.deepEqual(names(at('salut @TOU')), ['Toufik', 'tous']);
  assert.deepEqual(names(at('@é')), ['élise', 'Émile']);
  assert.deepEqual(names(at('@tous')), ['tous']);
  assert.deepEqual(names(at('@al')), ['alice'], 'removed members and the user are never offered');
  assert.equal(at('@moi'), null);
  assert.equal(at('@xyz'), null);
});

test('the "@" must open the text or follow white space; 24 characters at most', () => {
  assert.equal(at('a@b'), null);
  assert.equal(at('(@b'), null);
  assert.equal(at('7@b'), null);
  assert.ok(at('x\n@b'));
  const long = (n) => suggestMentions('@' + 'a'.repeat(n), n + 1, [{ id: 2, username: 'a'.repeat(30) }], ME);
  assert.ok(long(24));
  assert.equal(long(25), null);
});

test('span in UTF-16 units, from the text before the caret', () => {
  assert.deepEqual({ ...at('salut @bo et plus', 9), items: undefined }, { start: 6, end: 9, items: undefined });
  assert.equal(at('😀 @b').start, 3);
  // "İ" lower-cases to two code units: the span is still the typed one
  const r = suggestMentions('x @İ', 4, [{ id: 2, username: 'İrem' }], ME);
  assert.deepEqual([r.start, r.end, names(r)], [2, 4, ['İrem']]);
});

test('insertMention and moveSelection', () => {
  assert.deepEqual(insertMention('salut @bo et plus', 6, 9, 'Bob'), { text: 'salut @Bob  et plus', caret: 11 });
  assert.deepEqual(insertMention('@to', 0, 3, 'tous'), { text: '@tous ', caret: 6 });
  assert.deepEqual(insertMention('😀 @é', 3, 5, 'élise'), { text: '😀 @élise ', caret: 10 });
  assert.deepEqual([moveSelection(0, -1, 3), moveSelection(2, 1, 3), moveSelection(1, 1, 3)], [2, 0, 2]);
});
