// The server's modules, installed in this order. Each exports a default
// function that receives the server and registers its routes (srv.route),
// frame handlers (srv.frame) and `ready` fields (srv.onReady).
import session from './session.mjs';
import keys from './keys.mjs';
import conversation from './conversation.mjs';
import attachments from './attachments.mjs';
import admin from './admin.mjs';
import voice from './voice.mjs';

export const MODULES = [session, keys, conversation, attachments, admin, voice];
