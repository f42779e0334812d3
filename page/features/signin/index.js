// @ts-check
// The session seen by the member: the start-up, the sign-in panel and the
// unlock form, the `ready` frame, the reconnection indicator and the
// reports of activity.
import { S } from '../../core/state.js';
import { $ } from '../../ui/dom.js';
import { boot, startApp, onReady, bindActivity } from './boot.js';
import { showAuth, whenSignedIn, bindPanel } from './signin.js';

/** @param {import('../../core/ctx.js').Ctx} ctx */
export function install(ctx) {
  whenSignedIn(startApp);
  bindPanel();
  bindActivity(ctx);
  ctx.link.on('ready', onReady);
  ctx.events.on('start', () => boot());
  ctx.events.on('login:end', (d) => showAuth(d && d.message));
  // The indicator shows while the link is lost during a login.
  ctx.events.on('link:down', () => { const el = $('conn'); if (el) el.hidden = !S.me; });
  ctx.events.on('link:up', () => { const el = $('conn'); if (el) el.hidden = true; });
}
