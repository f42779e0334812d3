// @ts-check
// French date, time and size texts, the initial shown in avatar chips, and
// the order of member lists.

import { DIRECTION_CHARS } from './bidi.js';

const LOCALE = 'fr-FR';
export const timeFmt = new Intl.DateTimeFormat(LOCALE, { hour: '2-digit', minute: '2-digit' });
export const dayFmt = new Intl.DateTimeFormat(LOCALE, { weekday: 'long', day: 'numeric', month: 'long' });
export const dayYearFmt = new Intl.DateTimeFormat(LOCALE, { day: 'numeric', month: 'long', year: 'numeric' });
export const fullFmt = new Intl.DateTimeFormat(LOCALE, { dateStyle: 'full', timeStyle: 'short' });
export const shortDateFmt = new Intl.DateTimeFormat(LOCALE, { day: '2-digit', month: '2-digit', year: 'numeric' });

const DAY_MS = 86_400_000;

// The local day last worked out, [from, to): the message list asks about
// thousands of stamps in a row, most of them of the same day.
let dayFrom = 0;
let dayTo = 0;
const dayStart = (ts) => {
  if (ts >= dayFrom && ts < dayTo) return dayFrom;
  const d = new Date(ts);
  const from = new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  const to = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime();
  // a stamp that is no number leaves the remembered day alone
  if (Number.isFinite(from) && Number.isFinite(to)) {
    dayFrom = from;
    dayTo = to;
  }
  return from;
};

// Whole calendar days between the stamp's day and today; rounding keeps
// days of 23 or 25 hours (daylight saving changes) at one.
const daysAgo = (ts) => Math.round((dayStart(Date.now()) - dayStart(ts)) / DAY_MS);

export const sameDay = (a, b) => dayStart(a) === dayStart(b);

export const capitalize = (text) => {
  const s = String(text);
  if (!s) return s;
  const first = String.fromCodePoint(s.codePointAt(0));
  return first.toUpperCase() + s.slice(first.length);
};

export function dayLabel(ts) {
  const n = daysAgo(ts);
  if (n === 0) return 'Aujourd’hui';
  if (n === 1) return 'Hier';
  const fmt = new Date(ts).getFullYear() === new Date(Date.now()).getFullYear() ? dayFmt : dayYearFmt;
  return capitalize(fmt.format(ts));
}

export function stampLabel(ts) {
  const n = daysAgo(ts);
  const time = timeFmt.format(ts);
  if (n === 0) return time;
  if (n === 1) return 'hier à ' + time;
  return shortDateFmt.format(ts) + ' ' + time;
}

export function fmtSize(bytes) {
  if (bytes < 1024) return bytes + ' o';
  if (bytes < 1_048_576) return Math.round(bytes / 1024) + ' Ko';
  return (bytes / 1_048_576).toFixed(1).replace('.', ',') + ' Mo';
}

// The name a file is saved under, as handed to the desktop: a control
// character (a NUL among them) would cut or garble it there, and a
// direction control or mark would make it read otherwise in a file manager
// ("rapport" RLO "fdp.exe" as "rapportexe.pdf"), and the line and paragraph
// separators break the name's line there as a line feed does, so each one
// becomes "_".
// An empty name reads "fichier".
const UNSAVED_RE = new RegExp(`[\\u0000-\\u001f\\u007f-\\u009f\\u2028\\u2029${DIRECTION_CHARS}]`, 'g');
/** @param {unknown} name */
export function saveName(name) {
  const s = typeof name === 'string' ? name.replace(UNSAVED_RE, '_') : '';
  return s || 'fichier';
}

// The letter of a person's chip: the name's first visible character (a
// direction control, a joiner or a space before it shows nothing).
export function initial(name) {
  const first = /[^\p{Cc}\p{Cf}\p{Z}]/u.exec(String(name ?? ''));
  return first ? first[0].toUpperCase() : '?';
}

const byName = new Intl.Collator('fr', { sensitivity: 'base' });

/**
 * Members not removed, by username (French, case and accents ignored);
 * equal names keep the order they are known in.
 * @param {Iterable<any>} users
 */
export function membersByName(users) {
  return [...users].filter((u) => u && !u.removed).sort((a, b) => byName.compare(String(a.username ?? ''), String(b.username ?? '')));
}
