// @ts-check
// The settings block of the desktop program: its version, and starting
// with the session, switched on once at the first run and then the user's
// choice.
import { T, AUTOSTART_AT_FIRST_RUN } from '../../core/api.js';
import { prefs } from '../../ui/prefs.js';
import { $ } from '../../ui/dom.js';
import { toast } from '../../ui/toast.js';

export const CHANGE_FAILED = 'Impossible de changer ce réglage.';
const AUTOSTART_SET = 'autostart-set';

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
    box.checked = (await T.autostart.isEnabled()) === true;
  } catch (e) {
    box.disabled = true;
    console.warn('démarrage avec la session :', e);
  }
}

/** @param {Event} e */
async function onToggle(e) {
  const box = /** @type {HTMLInputElement} */ (e.currentTarget);
  const on = box.checked;
  try {
    await (on ? T.autostart.enable() : T.autostart.disable());
  } catch {
    box.checked = !on;
    toast(CHANGE_FAILED);
  }
}

export function bindStartupBox() {
  const box = $('autostart');
  if (box) box.addEventListener('change', onToggle);
}
