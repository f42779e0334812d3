// @ts-check
// Conversations: the frames that change them, rooms and private
// conversations in the sidebar, who is here, history paging, the message
// list and its markup, scrolling and read marks. The files reach each other
// through hub.js; other features through the events below.
import { C } from './hub.js';
import { S } from '../../core/state.js';
import { $, list } from '../../ui/dom.js';
import { installScroll } from './scroll.js';
import { installRender } from './render.js';
import { installMessageList } from './message-list.js';
import { installHistory } from './history.js';
import { installRooms } from './rooms.js';
import { installPeople } from './people.js';
import { installHandlers } from './handlers.js';
import { installAnnounce } from './announce.js';

/** @param {import('../../core/ctx.js').Ctx} ctx */
export function install(ctx) {
  C.ctx = ctx;
  installScroll(ctx);
  installRender();
  installMessageList(ctx);
  installHistory(ctx);
  installRooms(ctx);
  installPeople(ctx);
  installHandlers(ctx);
  installAnnounce(ctx);

  const { events } = ctx;
  events.on('ready', () => {
    C.renderMe();
    C.renderMembers();
    C.renderChannels();
    C.updateTitle();
  });
  // The link is lost: presence is no longer known until the next `ready`
  // (which draws it all again).
  events.on('link:down', () => {
    C.renderMembers();
    C.renderDms();
    C.renderHeader();
  });
  events.on('room:open', (d) => {
    if (!d) return;
    C.openChannel(d.channelId, { force: !!d.fromReady });
  });
  events.on('pins:changed', () => C.renderHeader());
  events.on('room:redraw', (d) => {
    const box = S.current === null ? undefined : S.box.get(S.current);
    if (d && d.channelId === S.current && box && box.loaded) C.rerenderKeepingScroll();
  });
  events.on('messages:redraw', (d) => {
    if (d && d.keepScroll) C.rerenderKeepingScroll();
    else C.renderMessages();
    if (d && d.bottom) C.scrollToBottom();
  });
  // Nothing read in this login stays on screen after it.
  ctx.session.onEnd(() => {
    list.replaceChildren();
    $('history-state').replaceChildren();
    $('typing').replaceChildren();
    $('members').replaceChildren();
    for (const id of ['channels', 'dms']) $(id).replaceChildren();
    $('jump').hidden = true;
    // no count of this login stays in the title or on the badge
    document.title = S.appName;
    const nav = /** @type {any} */ (navigator);
    try {
      if (typeof nav.clearAppBadge === 'function') Promise.resolve(nav.clearAppBadge()).catch(() => {});
    } catch {
      // the badge is only a comfort
    }
  });
}
