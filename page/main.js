// @ts-check
// The client script. The layers are imported for their bindings, then each
// feature is installed, in order, with the one `ctx`; "start" then starts
// the client. See page/README.md for the layout and the import rule.
import { ctx } from './core/ctx.js';
import './crypto/vault.js';
import './ui/theme.js';
import './ui/drawers.js';
import './ui/dialogs.js';
import { install as installSignin } from './features/signin/index.js';
import { install as installAccount } from './features/account/index.js';
import { install as installKeys } from './features/keys/index.js';
import { install as installSending } from './features/sending/index.js';
import { install as installVerify } from './features/verify/index.js';
import { install as installConversations } from './features/conversations/index.js';
import { install as installComposer } from './features/composer/index.js';
import { install as installActions } from './features/actions/index.js';
import { install as installAttachments } from './features/attachments/index.js';

const FEATURES = [installSignin, installAccount, installKeys, installSending, installVerify, installConversations, installComposer, installActions, installAttachments];

for (const install of FEATURES) install(ctx);

// Runs once every feature above has made its bindings (imports are
// evaluated first).
ctx.events.emit('start');
