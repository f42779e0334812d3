// @ts-check
// The settings block of the desktop program: its version, and starting
// with the session, switched on once at the first run and then the user's
// choice. The box shows what the system holds each time the settings open:
// the entry may have been switched off outside the program meanwhile (the
// system's own start-up settings).
import { T, AUTOSTART_AT_FIRST_RUN } from '../../core/api.js';
import { prefs } from '../../ui/prefs.js';
import { $ } from '../../ui/dom.js';
import { toast } from '../../ui/toast.js';

export const CHANGE_FAILED = 'Impossible de changer ce réglage.';
const AUTOSTART_SET = 'autostart-set';

// Changes asked and not answered yet. The shell runs them in the order
// asked; once the last one is answered, the box shows what the system
// holds (a change can succeed and still be overridden, as by an entry of
// the system's own).
let changing = 0;
// Each question and change asked takes the next number: an answer is shown
// only when nothing was asked after its question.
let asked = 0;

/**
 * Ticks the box as the system holds it now; throws when that cannot be
 * read.
 * @param {HTMLInputElement} box
 */
async function showHeld(box) {
  const mine = ++asked;
  const on = (await T.autostart.isEnabled()) === true;
  if (mine === asked && changing === 0) box.checked = on;
}

// Version, first-run enable and the tick, in one chain: the first failure
// skips the rest and greys the checkbox out. A failed enable leaves the
// mark unset, so the next start tries again. A build made without the
// first-run enable (the local demo's) neither enables nor sets the mark.
export async function showStartup() {
  const box = $('autostart');
  try {
    const version = await T.app.getVersion();
    $('app-version').textContent = 'Version ' + version;
    if (AUTOSTART_AT_FIRST_RUN && prefs.get(AUTOSTART_SET, '0') !== '1') {
      await T.autostart.enable();
      prefs.set(AUTOSTART_SET, '1');
    }
    await showHeld(box);
  } catch (e) {
    box.disabled = true;
    console.warn('démarrage avec la session :', e);
  }
}

// The settings open: the box is read again (a box greyed out stays so).
export function refreshStartup() {
  const box = $('autostart');
  if (box.disabled) return;
  showHeld(box).catch((e) => console.warn('démarrage avec la session :', e));
}

/** @param {Event} e */
async function onToggle(e) {
  const box = /** @type {HTMLInputElement} */ (e.currentTarget);
  const on = box.checked;
  changing++;
  asked++;
  let failed = false;
  try {
    await (on ? T.autostart.enable() : T.autostart.disable());
  } catch {
    failed = true;
    toast(CHANGE_FAILED);
  }
  if (--changing > 0) return;
  if (failed) box.checked = !on;
  try {
    await showHeld(box);
  } catch {
    // the system's state is unknown: the last answer stands
  }
}

export function bindStartupBox() {
  const box = $('autostart');
  if (box) box.addEventListener('change', onToggle);
}
