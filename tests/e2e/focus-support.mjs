// Where the keyboard focus stands and whether it shows: for the tests that
// walk the page and its dialogs with Tab. Everything goes through evaluate
// and the keyboard, so that the tests run in either engine.

// The focused element, named for a failure message, and whether a focus
// ring shows on it: the element is a control of the page (not the document,
// not a dialog), matches :focus-visible and draws an outline or a ring
// (the composer's field draws it around its row), once the ring's
// transition is over. `outline` alone: only an outline counts (forced
// colours drop shadows).
export const focusNow = (page, { outline = false } = {}) => page.evaluate(async (onlyOutline) => {
  const el = document.activeElement;
  const name = (x) => {
    if (!x || x === document.body || x === document.documentElement) return 'the document';
    const row = x.closest('.msg');
    const label = x.id || x.getAttribute('data-action') || x.getAttribute('data-react') || x.getAttribute('aria-label')
      || x.getAttribute('data-channel') || x.textContent.trim().slice(0, 24);
    return `${x.tagName.toLowerCase()}${row ? ` of row ${row.getAttribute('data-id')}` : ''} "${label}"`;
  };
  const ring = (x) => {
    const cs = getComputedStyle(x);
    const drawn = (c) => !/^rgba\(.*,\s*0\)$/.test(c) && c !== 'transparent';
    if (cs.outlineStyle !== 'none' && parseFloat(cs.outlineWidth) > 0 && drawn(cs.outlineColor)) return 'outline';
    if (!onlyOutline && cs.boxShadow !== 'none') return 'ring';
    return null;
  };
  const control = !!el && el !== document.body && el !== document.documentElement && el.tagName !== 'DIALOG';
  const holder = control && el.matches('.composer textarea') ? el.closest('.composer-row') : el;
  if (control) await Promise.all(holder.getAnimations().map((a) => a.finished.catch(() => {})));
  return {
    name: name(el),
    shown: control && document.hasFocus() && el.matches(':focus-visible') && !!ring(holder),
  };
}, outline);

// Presses Tab (or Shift+Tab) from where the focus stands until it comes
// back there, `max` stops at most; gives every stop on the way.
export async function tabRound(page, { back = false, max = 150, outline = false } = {}) {
  await page.evaluate(() => { window.__roundStart = document.activeElement; });
  const stops = [];
  for (let i = 0; i < max; i++) {
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
    stops.push(await focusNow(page, { outline }));
    if (await page.evaluate(() => document.activeElement === window.__roundStart)) return stops;
  }
  throw new Error(`Tab did not come back in ${max} stops: ${stops.map((s) => s.name).join(', ')}`);
}

// The stops of a round that show no focus.
export const unseen = (stops) => stops.filter((s) => !s.shown).map((s) => s.name);
