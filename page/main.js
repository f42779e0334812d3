// @ts-check
// The client script. The layers are imported for their bindings, then each
// feature is installed, in order, with the one `ctx`; "start" then starts
// the client. See page/README.md for the layout and the import rule.
import { ctx } from './core/ctx.js';
import './crypto/vault.js';
import './ui/theme.js';
import './ui/drawers.js';
import './ui/tab-cycle.js';
import './ui/select-all.js';
import { closeDialogs } from './ui/dialogs.js';
import { install as installDesktop } from './features/desktop/index.js';
import { install as installSignin } from './features/signin/index.js';
import { install as installAccount } from './features/account/index.js';
import { install as installKeys } from './features/keys/index.js';
import { install as installSending } from './features/sending/index.js';
import { install as installVerify } from './features/verify/index.js';
import { install as installTypedText } from './features/typed-text/index.js';
import { install as installConversations } from './features/conversations/index.js';
import { install as installComposer } from './features/composer/index.js';
import { install as installActions } from './features/actions/index.js';
import { install as installNotifications } from './features/notifications/index.js';
import { install as installSettings } from './features/settings/index.js';
import { install as installRoomsDialog } from './features/rooms-dialog/index.js';
import { install as installAdmin } from './features/admin/index.js';
import { install as installVoice } from './features/voice/index.js';
import { install as installAttachments } from './features/attachments/index.js';

// The desktop feature comes first: its set-up runs before the client starts.
// Conversations come before verify: the room is current when the shield is
// drawn.
const FEATURES = [
  installDesktop, installSignin, installAccount, installKeys, installSending, installConversations, installVerify,
  installTypedText, installComposer, installActions, installNotifications, installSettings, installRoomsDialog,
  installAdmin, installVoice, installAttachments,
];

// The first thing undone when a login ends: no dialog or question of that
// login stays over the sign-in panel.
ctx.session.onEnd(closeDialogs);
for (const install of FEATURES) install(ctx);

// Runs once every feature above has made its bindings (imports are
// evaluated first).
ctx.events.emit('start');
