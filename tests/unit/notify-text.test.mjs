// Notification texts and the decision per stored mode.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { notifBody, notifTitle, notifMode, shouldNotify } from '../../page/ui/notify-text.js';

const [LRI, RLI, FSI, PDI, LRM, RLM] = ['\u2066', '\u2067', '\u2068', '\u2069', '\u200e', '\u200f'];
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
    [{ attachment: { name: 'rapport\u2028fin.txt' } }, 'Fichier : rapport[U+2028]fin.txt'],
    [{ content: 'légende', attachment: photo }, 'légende'],
    [{ content: '' }, ''],
    [{ locked: true, content: '', attachment: photo }, 'Nouveau message'],
    // an address reads part after part, left to right
    [{ content: 'voir https://exemple.org/سلام/123/fin ici' },
      `${LRI}voir ${LRI}${I('https')}://${I('exemple')}.${I('org')}/${I('سلام')}/${I('123')}/${I('fin')}${PDI} ici${PDI}`],
    [{ content: 'https://مثال.إختبار/\u202e2' }, `${LRI}${LRI}${I('https')}://${I('مثال')}.${I('إختبار')}/[U+202E]${I('2')}${PDI}${PDI}`],
    [{ content: 'voir https://a.fr/\u202eexe.pdf' }, 'voir https://a.fr/[U+202E]exe.pdf'],
  ];
  for (const [m, expected, why] of cases) assert.equal(notifBody(m), expected, why || JSON.stringify(m));
});

test('notifTitle: the name alone in private, else "dans #" and the room', () => {
  assert.equal(notifTitle('Bob', { kind: 'dm', name: '' }), 'Bob');
  assert.equal(notifTitle('Bob', { kind: 'text', name: 'général' }), 'Bob dans #général');
  assert.equal(notifTitle('Ancien membre', undefined), 'Ancien membre dans #');
  // a right-to-left name first still leaves the sentence left to right
  assert.equal(notifTitle('שרה', { kind: 'text', name: 'נקודה' }), `${LRM}${I('שרה')} dans #${I('נקודה')}`);
  assert.equal(notifTitle('ab\u2029c', { kind: 'dm' }), 'ab[U+2029]c');
  assert.equal(notifTitle('שרה', { kind: 'dm' }), `${LRM}${I('שרה')}`);
  assert.equal(notifTitle('42', { kind: 'dm' }), `${LRM}42`, 'no strong letter: the mark decides');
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
  assert.equal(notifBody({ content: '\u05d0'.repeat(200) }), `${RLI}${'\u05d0'.repeat(180)}${PDI}`);
});

test('a body begins with the direction the page gives the text (its first letter, mentions and addresses aside), its mark first where its first letter says otherwise', () => {
  const members = new Set(['שרה', 'سارة', 'bob']);
  const isMember = (n) => members.has(n);
  const cases = [
    // a mention of a right-to-left name first: isolated, and left to right
    ['@שרה bonjour', `${LRM}${LRI}${I('@שרה')} bonjour${PDI}`],
    ['@سارة. merci', `${LRM}${LRI}${I('@سارة')}. merci${PDI}`],
    // a name that is no member's is text like any other
    ['@דני bonjour', `${RLI}@דני bonjour${PDI}`],
    // in a right-to-left text, a mention and an address read as in the
    // page, isolated in their own direction
    ['مرحبا @bob !', `${RLI}مرحبا ${I('@bob')} !${PDI}`],
    ['@bob مرحبا', `${RLM}${RLI}${I('@bob')} مرحبا${PDI}`],
    ['https://exemple.org/a مرحبا', `${RLM}${RLI}${LRI}https://exemple.org/a${PDI} مرحبا${PDI}`],
    // code counts, as in the page, though the notification says "(code)"
    ['```\nשלום\n``` ok', `${RLM}${RLI}(code) ok${PDI}`],
    ['**שלום** ok', `${RLI}**שלום** ok${PDI}`],
    // the engines look into the text's own isolates; a mark counts
    ['\u2067שלום\u2069 bonjour', `${RLI}\u2067שלום\u2069 bonjour${PDI}`],
    ['\u200fabc', `${RLI}\u200fabc${PDI}`],
    ['123 456', LRM + '123 456'],
    ['😀', LRM + '😀'],
  ];
  for (const [content, want] of cases) assert.equal(notifBody({ content }, isMember), want, content);
});
