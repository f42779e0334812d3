// French date, time and size texts, in Paris time across daylight saving
// changes and the turn of the year.
import { test } from 'node:test';
import assert from 'node:assert/strict';

process.env.TZ = 'Europe/Paris';
const { fmtSize, dayLabel, stampLabel, initial, capitalize, sameDay, saveName } = await import('../../page/ui/format.js');

const at = (y, mo, d, h = 12, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime();

test('fmtSize: bytes, kibibytes and mebibytes with a decimal comma', () => {
  const cases = [
    [0, '0 o'], [1023, '1023 o'], [1024, '1 Ko'], [1536, '2 Ko'], [1_048_575, '1024 Ko'],
    [1_048_576, '1,0 Mo'], [13_107_200, '12,5 Mo'], [5 * 1024 ** 3, '5120,0 Mo'],
  ];
  for (const [bytes, text] of cases) assert.equal(fmtSize(bytes), text, `${bytes} bytes`);
});

test('dayLabel and stampLabel against a mocked clock', (t) => {
  // the daylight saving cases below only mean something in Paris time
  assert.equal(new Date(at(2026, 3, 28)).getTimezoneOffset(), -60);
  assert.equal(new Date(at(2026, 3, 30)).getTimezoneOffset(), -120);
  const cases = [
    // [now, stamp, dayLabel, stampLabel]
    [at(2026, 6, 10, 9), at(2026, 6, 10, 8, 5), 'Aujourd’hui', '08:05'],
    [at(2026, 6, 10, 9), at(2026, 6, 9, 0, 1), 'Hier', 'hier à 00:01'],
    [at(2026, 6, 10, 0, 0), at(2026, 6, 9, 23, 59), 'Hier', 'hier à 23:59'],
    [at(2026, 6, 10, 9), at(2026, 3, 25, 14, 30), 'Mercredi 25 mars', '25/03/2026 14:30'],
    // 29 March 2026 has 23 hours, 25 October 2026 has 25: still one day each
    [at(2026, 3, 30, 10), at(2026, 3, 29, 0, 1), 'Hier', 'hier à 00:01'],
    [at(2026, 3, 30, 10), at(2026, 3, 28, 23, 0), 'Samedi 28 mars', '28/03/2026 23:00'],
    [at(2026, 3, 29, 23, 30), at(2026, 3, 28, 0, 10), 'Hier', 'hier à 00:10'],
    [at(2026, 10, 26, 8), at(2026, 10, 25, 0, 1), 'Hier', 'hier à 00:01'],
    [at(2026, 10, 26, 8), at(2026, 10, 24, 23, 59), 'Samedi 24 octobre', '24/10/2026 23:59'],
    // another calendar year carries the year; the label then starts with the day
    [at(2027, 1, 1, 9), at(2026, 12, 31, 22, 0), 'Hier', 'hier à 22:00'],
    [at(2027, 1, 1, 9), at(2026, 12, 30, 7, 0), '30 décembre 2026', '30/12/2026 07:00'],
    // a stamp in the future takes the full form
    [at(2026, 6, 10, 9), at(2026, 6, 12, 9), 'Vendredi 12 juin', '12/06/2026 09:00'],
  ];
  for (const [now, ts, day, stamp] of cases) {
    t.mock.method(Date, 'now', () => now);
    assert.equal(dayLabel(ts), day, `dayLabel ${new Date(ts).toString()} seen ${new Date(now).toString()}`);
    assert.equal(stampLabel(ts), stamp, `stampLabel ${new Date(ts).toString()}`);
    t.mock.restoreAll();
  }
});

test('sameDay follows the local calendar day', () => {
  assert.equal(sameDay(at(2026, 3, 29, 0, 1), at(2026, 3, 29, 23, 59)), true);
  assert.equal(sameDay(at(2026, 3, 28, 23, 59), at(2026, 3, 29, 0, 0)), false);
});

test('initial and capitalize take whole code points', () => {
  const cases = [['camille', 'C'], ['élodie', 'É'], ['😀 joie', '😀'], ['𝒜lex', '𝒜'], ['', '?'], [null, '?'],
    ['\u202eanna', 'A'], ['\u2067\u200fbob', 'B'], ['\u200d zoé', 'Z'], ['\u2066\u2069', '?']];
  for (const [name, want] of cases) assert.equal(initial(name), want, `initial(${name})`);
  assert.equal(capitalize('mercredi 25 mars'), 'Mercredi 25 mars');
  assert.equal(capitalize('25 mars'), '25 mars');
  assert.equal(capitalize(''), '');
});

test('saveName replaces control characters, line and paragraph separators and direction controls, so nothing cuts or disguises the name on the way', () => {
  const cases = [
    ['a\u0000b.txt', 'a_b.txt'],
    ['\u0000', '_'],
    ['tab\there\r\n.pdf', 'tab_here__.pdf'],
    ['del\u007f c1\u0085.txt', 'del_ c1_.txt'],
    ['ligne\u2028deux\u2029.txt', 'ligne_deux_.txt'],
    ['été 🎉.txt', 'été 🎉.txt'],
    ['rapport\u202efdp.exe', 'rapport_fdp.exe'],
    ['a\u202db\u2066c\u2069d\u200fe\u061cf', 'a_b_c_d_e_f'],
    ['שרה.txt', 'שרה.txt'],
    ['', 'fichier'],
    [undefined, 'fichier'],
  ];
  for (const [name, saved] of cases) assert.equal(saveName(name), saved, JSON.stringify(name));
});
