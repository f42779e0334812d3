// @ts-check
// Signed updates: looked for at start and every six hours, offered once,
// downloaded and installed when the user agrees; the program then ends and
// the installer starts it again.
import { T } from '../../core/api.js';
import { S } from '../../core/state.js';
import { confirmBox } from '../../ui/dialogs.js';
import { toast } from '../../ui/toast.js';

export const UPDATE_EVERY_MS = 6 * 60 * 60 * 1000;

// An offer is open, was declined (for the page's life), or is being
// installed; false again after any failure.
let updateAsked = false;

const question = (/** @type {string} */ version) => 'Une nouvelle version de ' + S.appName + ' est prête (' + version +
  '). L’installer maintenant ? L’appli redémarre toute seule.';

export async function checkForUpdate() {
  if (!T || !T.updater || updateAsked) return;
  try {
    const update = await T.updater.check();
    // A check that overlapped an earlier one finds the offer already made.
    if (!update || updateAsked) return;
    updateAsked = true;
    if (!(await confirmBox(question(String(update.version)), 'Mettre à jour'))) return;
    toast('Téléchargement de la mise à jour…');
    await update.downloadAndInstall();
    await T.process.relaunch();
  } catch (e) {
    updateAsked = false;
    console.error('Mise à jour impossible :', e);
  }
}

export function watchUpdates() {
  checkForUpdate();
  setInterval(checkForUpdate, UPDATE_EVERY_MS);
}
