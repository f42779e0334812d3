// Notification texts and the decision per stored mode.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { notifBody, notifTitle, notifMode, shouldNotify } from '../../page/ui/notify-text.js';

const [LRI, FSI, PDI] = ['\u2066', '\u2068', '\u2069'];
const I = (part) => FSI + part + PDI;

test('notifBody', () => {
  const photo = { mime: 'image/png', name: 'a.png' };
  const cases = [
    [{ content: 'a'.repeat(181) }, 'a'.repeat(180)],
    [{ content: 'a'.repeat(179) + '😀' }, 'a'.repeat(179), 'no half of a surrogate pair'],
    [{ content: '```js\nlet a = 1;\n```' }, '(code)'],
    [{ content: 'voir ```a``` et ```b\n``` ||chut|| fin' }, 'voir (code) et (code) (spoiler) fin'],
    [{ content: '||a||b||' }, '(spoiler)b||'],
    [{ content: '  salut\n\n\ttoi\u00a0\u2003là  ' }, 'salut toi là'],
    [{ content: '', attachment: photo }, 'Photo'],
    [{ content: ' \n ', attachment: { mime: 'video/mp4', name: 'v.mp4' } }, 'Vidéo'],
    [{ content: null, attachment: { mime: 'application/pdf', name: 'doc.pdf' } }, 'Fichier : doc.pdf'],
    [{ attachment: { name: 'sans-type' } }, 'Fichier : sans-type'],
    [{ content: 'légende', attachment: photo }, 'légende'],
    [{ content: '' }, ''],
    [{ locked: true, content: '', attachment: photo }, 'Nouveau message'],
    // an address reads part after part, left to right
    [{ content: 'voir https://exemple.org/سلام/123/fin ici' },
      `${FSI}voir ${LRI}${I('https')}://${I('exemple')}.${I('org')}/${I('سلام')}/${I('123')}/${I('fin')}${PDI} ici${PDI}`],
    [{ content: 'https://مثال.إختبار/\u202e2' }, `${FSI}${LRI}${I('https')}://${I('مثال')}.${I('إختبار')}/[U+202E]${I('2')}${PDI}${PDI}`],
    [{ content: 'voir https://a.fr/\u202eexe.pdf' }, 'voir https://a.fr/[U+202E]exe.pdf'],
  ];
  for (const [m, expected, why] of cases) assert.equal(notifBody(m), expected, why || JSON.stringify(m));
});

test('notifTitle: the name alone in private, else "dans #" and the room', () => {
  assert.equal(notifTitle('Bob', { kind: 'dm', name: '' }), 'Bob');
  assert.equal(notifTitle('Bob', { kind: 'text', name: 'général' }), 'Bob dans #général');
  assert.equal(notifTitle('Ancien membre', undefined), 'Ancien membre dans #');
});

test('mode and decision: absent is "mentions", an unknown value acts as "all"', () => {
  const cases = [
    // stored, mode, notifies a mention, notifies anything else
    [null, 'mentions', true, false],
    [undefined, 'mentions', true, false],
    ['mentions', 'mentions', true, false],
    ['all', 'all', true, true],
    ['off', 'off', false, false],
    ['bizarre', 'all', true, true],
    ['', 'all', true, true],
  ];
  for (const [stored, mode, onMention, onOther] of cases) {
    assert.equal(notifMode(stored), mode, String(stored));
    assert.equal(shouldNotify(stored, true), onMention, `${stored} mention`);
    assert.equal(shouldNotify(stored, false), onOther, `${stored} other`);
  }
});

test('a name in a private title is isolated; a long text is cut, then isolated', () => {
  assert.equal(notifTitle('a\u202eb', { kind: 'dm', name: '' }), '\u2068a\u202eb\u202c\u2069');
  assert.equal(notifBody({ content: '\u05d0'.repeat(200) }), `\u2068${'\u05d0'.repeat(180)}\u2069`);
});
