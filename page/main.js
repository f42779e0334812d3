// The client script: one import per section, in the order the sections
// must initialise. Each section is an ES module of its own under page/.
import './vault.js';
// Page frame: element helpers, icons, preferences, formats, toasts, the
// shared state, theme, drawers and the dialog frame.
import './dom.js';
import './icons.js';
import './prefs.js';
import './format.js';
import './toast.js';
import './state.js';
import './theme.js';
import './drawers.js';
import './dialogs.js';
// Server link and session: requests, the live link, the sign-in panel,
// password change and logout, and the boot.
import './api.js';
import './pending.js';
import './link.js';
import './signin.js';
import './account.js';
import { boot } from './boot.js';

// Runs once every section above has made its bindings (imports are
// evaluated first, whatever their place in this file).
boot();
