// The page toolbox that needs no real document: the element builder against
// a minimal stand-in, preferences with a failing storage, nonces, and the
// selectors over the shared client state.
import { test } from 'node:test';
import assert from 'node:assert/strict';

// Just enough of a document for the element builder.
class FakeNode {
  constructor(tag) { this.tagName = tag; this.attrs = new Map(); this.children = []; this.listeners = []; this.className = ''; }
  setAttribute(k, v) { this.attrs.set(k, String(v)); }
  addEventListener(type, fn) { this.listeners.push([type, fn]); }
  append(...nodes) { for (const n of nodes) this.children.push(typeof n === 'string' ? { text: n } : n); }
}
globalThis.document = { createElement: (tag) => new FakeNode(tag), getElementById: () => null, title: 'Ostrel' };

const { h } = await import('../../page/ui/dom.js');
const { prefs, uid } = await import('../../page/ui/prefs.js');
const { S, getBox, userOf, findMsg, pendingFor, isUnread, isDm, peerOf, openable, firstText } = await import('../../page/core/state.js');

test('h applies props in order and skips only null, undefined and false', () => {
  const click = () => {};
  const el = h('button', {
    class: 'btn primary', type: 'button', tabindex: 0, disabled: true, title: null, hidden: false, 'aria-label': undefined,
    data: { voiceUser: 7, id: 0, skip: false }, onclick: click,
  });
  assert.equal(el.className, 'btn primary');
  assert.deepEqual([...el.attrs], [['type', 'button'], ['tabindex', '0'], ['disabled', ''], ['data-voice-user', '7'], ['data-id', '0']]);
  assert.deepEqual(el.listeners, [['click', click]]);
});

test('h flattens children one level, keeps 0 and drops null, undefined and false', () => {
  const inner = h('b', null, 'x');
  const el = h('p', null, 'a', 0, null, [inner, false, 'b'], undefined, 1.5);
  assert.deepEqual(el.children.map((c) => (c === inner ? 'inner' : c.text)), ['a', '0', 'inner', 'b', '1.5']);
});

test('prefs fall back on a storage that cannot be read and ignore failed writes', () => {
  const store = new Map();
  globalThis.localStorage = { getItem: (k) => (store.has(k) ? store.get(k) : null), setItem: (k, v) => store.set(k, v) };
  assert.equal(prefs.get('theme', 'auto'), 'auto');
  prefs.set('theme', 'dark');
  assert.equal(store.get('ostrel.theme'), 'dark');
  assert.equal(prefs.get('theme', 'auto'), 'dark');
  globalThis.localStorage = { getItem() { throw new Error('denied'); }, setItem() { throw new Error('quota'); } };
  assert.equal(prefs.get('theme', 'auto'), 'auto');
  assert.doesNotThrow(() => prefs.set('theme', 'light'));
  delete globalThis.localStorage;
  assert.equal(prefs.get('members', '1'), '1');
});

test('uid gives distinct base-36 nonces', () => {
  const seen = new Set(Array.from({ length: 2000 }, uid));
  assert.equal(seen.size, 2000);
  for (const n of seen) assert.match(n, /^[0-9a-z]+$/);
});

test('state selectors', () => {
  S.me = { id: 1, username: 'camille' };
  S.users = new Map([[1, S.me], [2, { id: 2, username: 'noe' }]]);
  S.channels = new Map([
    [30, { id: 30, kind: 'voice', name: 'vocal' }],
    [12, { id: 12, kind: 'dm', members: [1, 2], lastMessageId: 9 }],
    [20, { id: 20, kind: 'text', name: 'général', lastMessageId: 5 }],
    [10, { id: 10, kind: 'text', name: 'annonces' }],
    [13, { id: 13, kind: 'dm', members: [1] }],
  ]);
  S.reads = new Map([[20, 5], [12, 3]]);

  // the first text room in arrival order, not the smallest id
  assert.equal(firstText(), 20);
  assert.deepEqual([openable(20), openable(12), openable(30), openable(99)], [true, true, false, false]);
  assert.deepEqual([isUnread(S.channels.get(12)), isUnread(S.channels.get(20)), isUnread(S.channels.get(10))], [true, false, false]);
  assert.deepEqual([isDm(S.channels.get(12)), isDm(S.channels.get(20)), isDm(undefined)], [true, false, false]);
  assert.equal(peerOf(S.channels.get(12)), 2);
  assert.equal(peerOf(S.channels.get(13)), 1, 'a conversation with oneself');

  const gone = userOf(42);
  assert.deepEqual([gone.id, gone.username, gone.color, gone.removed], [42, 'Ancien membre', 6, true]);
  gone.username = 'changed';
  assert.equal(userOf(43).username, 'Ancien membre', 'each substitute is a fresh record');
  assert.equal(userOf(2).username, 'noe');

  const box = getBox(20);
  assert.deepEqual(box, { list: [], hasMore: true, loaded: false, loading: false, error: false });
  assert.equal(getBox(20), box);
  box.list.push({ id: 4 }, { id: 5 });
  S.current = 20;
  assert.deepEqual(findMsg(5), { id: 5 });
  assert.equal(findMsg(6), undefined);
  S.current = null;
  assert.equal(findMsg(5), undefined);

  S.pending = new Map([['b', { nonce: 'b', channelId: 20 }], ['a', { nonce: 'a', channelId: 12 }], ['c', { nonce: 'c', channelId: 20 }]]);
  assert.deepEqual(pendingFor(20).map((p) => p.nonce), ['b', 'c']);
});
