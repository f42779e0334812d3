// Members' texts among the page's own: direction controls balanced, names
// isolated in plain strings, file names with their controls shown as marks,
// addresses part after part.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { balanceBidi, bidiName, isolate, showControls, controlParts, fileNameText, addressText, addressRuns, firstStrong } from '../../page/ui/bidi.js';
import { bidiRules, CONTROLS, hex } from '../support/bidi-check.mjs';

const rules = bidiRules();
const [LRE, RLE, PDF, LRO, RLO] = ['\u202A', '\u202B', '\u202C', '\u202D', '\u202E'];
const [LRI, RLI, FSI, PDI] = ['\u2066', '\u2067', '\u2068', '\u2069'];
const RLM = '\u200F';
const HEB = '\u05D0\u05D1'; // two Hebrew letters

test('balanceBidi closes what a text opens and drops what it did not open', () => {
  const cases = [
    ['abc', 'abc'],
    [`a${RLO}b`, `a${RLO}b${PDF}`],
    [`a${LRO}b`, `a${LRO}b${PDF}`],
    [`a${RLE}b${LRE}c`, `a${RLE}b${LRE}c${PDF}${PDF}`],
    [`a${LRI}b`, `a${LRI}b${PDI}`],
    [`a${RLI}b`, `a${RLI}b${PDI}`],
    [`a${FSI}b`, `a${FSI}b${PDI}`],
    [`a${PDI}b`, 'ab', 'a PDI that closes no isolate of its own'],
    [`a${PDF}b`, 'ab', 'a PDF that closes no embedding of its own'],
    [`a${RLM}b`, `a${RLM}b`, 'marks are left alone'],
    [`${RLE}a${PDF} b`, `${RLE}a${PDF} b`, 'a balanced text stays as it is'],
    [`${RLO}${RLI}x`, `${RLO}${RLI}x${PDI}${PDF}`, 'innermost first'],
    [`${RLI}${RLO}x${PDI}y`, `${RLI}${RLO}x${PDI}y`, 'a PDI also ends the embeddings inside its isolate'],
    [`${RLO}${RLI}${PDF}x`, `${RLO}${RLI}x${PDI}${PDF}`, 'a PDF cannot reach out of an isolate'],
    [`${RLO}a\nb${RLO}c`, `${RLO}a${PDF}\nb${RLO}c${PDF}`, 'closed at the end of each paragraph'],
    [`${RLO}a\u2029b`, `${RLO}a${PDF}\u2029b`],
  ];
  for (const [text, expected, why] of cases) assert.equal(balanceBidi(text), expected, why || JSON.stringify(text));
});

test('isolate: a name that could reorder goes between FSI and PDI, balanced and on one line; others stay as they are', () => {
  const cases = [
    ['Bob', 'Bob'],
    ['zoé 42', 'zoé 42'],
    [HEB, `${FSI}${HEB}${PDI}`],
    [RLM, `${FSI}${RLM}${PDI}`],
    [`a${RLO}b`, `${FSI}a${RLO}b${PDF}${PDI}`],
    [`a${PDI}${RLO}b`, `${FSI}a${RLO}b${PDF}${PDI}`],
    [`a${LRI}b`, `${FSI}a${LRI}b${PDI}${PDI}`],
    [`a\u2029${HEB}`, `${FSI}a[U+2029]${HEB}${PDI}`],
    // the line and paragraph separators show as marks
    ['a\u2028b', 'a[U+2028]b'],
    ['a\u2029b', 'a[U+2029]b'],
    ['a\nb', 'a b'],
    [undefined, ''],
  ];
  for (const [text, expected] of cases) assert.equal(isolate(text), expected, JSON.stringify(text));
  assert.equal(bidiName(`a\n${RLO}b`), `a ${RLO}b${PDF}`);
  assert.equal(bidiName(`${RLO}a\u2029b\u2028`), `${RLO}a[U+2029]b[U+2028]${PDF}`, 'no paragraph end left inside a name');
});

test('file names show their direction controls as marks and are laid out left to right', () => {
  assert.equal(showControls(`rapport${RLO}fdp.exe`), 'rapport[U+202E]fdp.exe');
  for (const c of [...CONTROLS, LRE, RLE, PDF, '\u200E', '\u061C']) {
    assert.equal(showControls(`a${c}b`), `a[${hex(c)}]b`, hex(c));
  }
  assert.deepEqual(controlParts(`${RLO}a${PDI}${RLM}b`), [{ mark: 'U+202E' }, 'a', { mark: 'U+2069' }, { mark: 'U+200F' }, 'b']);
  assert.deepEqual(controlParts('sans.txt'), ['sans.txt']);
  assert.equal(fileNameText(`rapport${RLO}fdp.exe`), 'rapport[U+202E]fdp.exe');
  assert.equal(fileNameText(`${HEB}.pdf`), `${LRI}${HEB}.pdf${PDI}`);
  assert.equal(fileNameText('a\nb.txt'), 'a b.txt');
  assert.equal(fileNameText('note\u2028deux\u2029.txt'), 'note[U+2028]deux[U+2029].txt');
  assert.deepEqual(controlParts('a\u2028b'), ['a', { mark: 'U+2028' }, 'b']);
});

const PIECES = [...CONTROLS, LRE, RLE, PDF, '\u200E', '\u061C', 'a', 'b', ' ', '1', HEB, '\n', '\u2028', '\u2029', '.'];
const strip = (s) => s.replace(/[\u202A-\u202E\u2066-\u2069]/g, '');

// Every text of up to four pieces.
function* texts(n = 4, prefix = '') {
  yield prefix;
  if (n > 0) for (const p of PIECES) yield* texts(n - 1, prefix + p);
}

test('an address in a plain string: with right-to-left letters, each run of letters and digits isolated inside a left-to-right isolate', () => {
  const I = (part) => FSI + part + PDI;
  const cases = [
    // nothing to reorder: as it is
    ['https://exemple.org/a-b/12?x=1', 'https://exemple.org/a-b/12?x=1'],
    [`https://a.fr/${RLO}exe.pdf`, 'https://a.fr/[U+202E]exe.pdf'],
    // every separator between parts, a right-to-left mark of punctuation
    // among them (U+061F, a letter's direction) isolated too
    [`https://a.fr/${HEB}-12/x\u061F`, `${LRI}${I('https')}://${I('a')}.${I('fr')}/${I(HEB)}-${I('12')}/${I('x')}${I('\u061F')}${PDI}`],
    [`https://a.fr/${RLM}${HEB}`, `${LRI}${I('https')}://${I('a')}.${I('fr')}/[U+200F]${I(HEB)}${PDI}`],
  ];
  for (const [address, text] of cases) assert.equal(addressText(address), text, JSON.stringify(address));
  assert.deepEqual(addressRuns('voir https://a.fr/x, puis http://b.fr ici'), ['voir ', { address: 'https://a.fr/x,' }, ' puis ', { address: 'http://b.fr' }, ' ici']);
  assert.deepEqual(addressRuns('sans adresse'), ['sans adresse']);
});

test('any text: balanced keeps its characters and closes all; isolated, it is one isolate or harmless', () => {
  for (const text of texts()) {
    const b = balanceBidi(text);
    assert.ok(rules.balanced(b), JSON.stringify(text));
    assert.equal(strip(b), strip(text), JSON.stringify(text));
    const iso = isolate(text);
    assert.ok(iso === text ? !rules.reordering(text) : rules.wholeIsolate(iso) || !rules.reordering(iso), JSON.stringify(text));
    assert.ok(!/[\u2028\u2029]/.test(iso), JSON.stringify(text));
    const shown = fileNameText(text);
    const inner = shown.startsWith(LRI) ? shown.slice(1, -1) : shown;
    assert.ok(!/[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069\u2028\u2029]/.test(inner), JSON.stringify(text));
  }
});

test('the first strong character gives the direction: letters and marks, inside the text\'s own isolates too', () => {
  const cases = [
    ['bonjour', 'ltr'], [HEB, 'rtl'], ['مرحبا', 'rtl'], ['123 !', null], ['', null], ['😀 é', 'ltr'],
    [`12 ${HEB} a`, 'rtl'], [`${RLM}a`, 'rtl'], ['\u200Ea', 'ltr'], ['\u061Ca', 'rtl'],
    [`${RLI}${HEB}${PDI} a`, 'rtl'], [`${FSI}1${PDI}`, null], [`${LRI}1${PDI}a`, 'ltr'],
    // arabic-indic digits are no letters; the controls are not strong
    ['\u0661\u0662 a', 'ltr'], [`${RLO}a`, 'ltr'],
  ];
  for (const [text, want] of cases) assert.equal(firstStrong(text), want, JSON.stringify(text));
});
