// @ts-check
// Rooms and private conversations: opening one, the sidebar lists with
// their unread marks and mention badges, the drawer dot, the document title
// and application badge, and asking for a private conversation.
import { C } from './hub.js';
import { S, drafts, isUnread, isDm, peerOf, userOf, openable } from '../../core/state.js';
import { OFFLINE } from '../../core/texts.js';
import { $, h, input, fine } from '../../ui/dom.js';
import { prefs } from '../../ui/prefs.js';
import { toast } from '../../ui/toast.js';
import { closeDrawers } from '../../ui/drawers.js';
import { chipEl } from '../../ui/chip.js';
import { bidiName } from '../../ui/bidi.js';
import { rowAt, trimRows, setCurrent } from '../../ui/rows.js';
import { badgeInfo, titleInfo, sideDotShown } from '../../ui/counts.js';

/**
 * The mention badge, or null for none.
 * @param {number | undefined} n
 */
export function channelBadge(n) {
  const info = badgeInfo(n);
  return info ? h('span', { class: 'badge', 'aria-label': info.label }, info.text) : null;
}

// What a screen reader hears of an unread room, which others see in bold.
export const UNREAD_SPOKEN = ', non lu';

/** @param {any} room */
const unreadMark = (room) => (isUnread(room) ? h('span', { class: 'sr-only' }, UNREAD_SPOKEN) : '');

/**
 * Private conversations, newest first; one without messages stands above
 * all others; equal keys keep the rooms' order.
 * @param {any[]} rooms
 */
export function sortDms(rooms) {
  const rank = (/** @type {any} */ c) => c.lastMessageId || Infinity;
  return [...rooms].sort((a, b) => {
    const x = rank(a);
    const y = rank(b);
    return x === y ? 0 : (x > y ? -1 : 1);
  });
}

/**
 * @param {HTMLElement} listEl
 * @param {any} room
 * @param {number} i
 * @returns {HTMLElement} the row's button
 */
function roomButton(listEl, room, i) {
  const row = rowAt(listEl, room.id, i, () => h('li', null, h('button', { type: 'button', data: { channel: room.id } })));
  return /** @type {HTMLElement} */ (row.firstElementChild);
}

/** @param {import('../../core/ctx.js').Ctx} ctx */
export function installRooms(ctx) {
  C.openChannel = (id, { force = false } = {}) => {
    if (id === null || id === undefined || !openable(id)) return;
    const from = S.current;
    const changed = id !== from;
    if (!changed && !force) {
      closeDrawers();
      return;
    }
    // the composer keeps the draft and ends a reply or edit; an upload
    // being prepared is dropped
    if (changed && from !== null && from !== undefined) ctx.events.emit('room:leaving', { from, to: id });
    S.current = id;
    S.marker = S.reads.get(id) || 0;
    prefs.set('channel', id);
    try {
      history.replaceState(history.state, '', `${location.pathname}#c${id}`);
    } catch {
      // an address that cannot change stays as it is
    }
    $('jump').hidden = true;
    C.renderHeader();
    C.renderChannels();
    C.renderTyping();
    closeDrawers();
    const box = S.box.get(id);
    if (box && box.loaded) {
      C.showRoom();
      C.markReadSoon();
    } else {
      C.clearList();
      C.renderHistoryState();
      C.loadHistory(id).catch((e) => console.error('history', e));
    }
    ctx.events.emit('room:opened', { id, changed });
    if (fine.matches && input) input.focus({ preventScroll: true });
  };

  C.renderChannels = () => {
    const listEl = $('channels');
    const rooms = [...S.channels.values()].filter((c) => c.kind === 'text');
    trimRows(listEl, rooms);
    rooms.forEach((room, i) => {
      const btn = roomButton(listEl, room, i);
      btn.className = isUnread(room) ? 'channel unread' : 'channel';
      setCurrent(btn, room.id === S.current);
      btn.replaceChildren(
        h('span', { class: 'hash', 'aria-hidden': 'true' }, '#'),
        h('span', { class: 'name' }, bidiName(room.name)),
        unreadMark(room),
        channelBadge(S.mentions.get(room.id)) || '',
      );
    });
    ctx.events.emit('rooms:rendered');
    C.renderDms();
    $('side-dot').hidden = !sideDotShown({
      channels: S.channels.values(), reads: S.reads, mentions: S.mentions, current: S.current,
    });
  };

  C.renderDms = () => {
    const listEl = $('dms');
    const rooms = sortDms([...S.channels.values()].filter(isDm));
    trimRows(listEl, rooms);
    rooms.forEach((room, i) => {
      const btn = roomButton(listEl, room, i);
      const peer = userOf(peerOf(room));
      btn.className = 'channel dm' + (isUnread(room) ? ' unread' : '') + (peer.removed ? ' gone' : '');
      setCurrent(btn, room.id === S.current);
      btn.replaceChildren(
        chipEl(peer, { presence: !peer.removed && S.connected }),
        h('span', { class: 'name' }, bidiName(peer.username)),
        unreadMark(room),
        channelBadge(S.mentions.get(room.id)) || '',
      );
    });
  };

  C.updateTitle = () => {
    const info = titleInfo({ appName: S.appName, channels: S.channels.values(), reads: S.reads, mentions: S.mentions });
    document.title = info.title;
    const nav = /** @type {any} */ (navigator);
    try {
      if (info.badge !== null && typeof nav.setAppBadge === 'function') {
        Promise.resolve(nav.setAppBadge(info.badge)).catch(() => {});
      } else if (info.badge === null && typeof nav.clearAppBadge === 'function') {
        Promise.resolve(nav.clearAppBadge()).catch(() => {});
      }
    } catch {
      // the badge is only a comfort
    }
  };

  C.openDm = (userId) => {
    const meId = S.me ? S.me.id : null;
    const found = [...S.channels.values()].find((c) => isDm(c) && Array.isArray(c.members) && c.members.includes(userId));
    if (found && userId !== meId) {
      C.openChannel(found.id);
      return;
    }
    if (!ctx.link.send({ t: 'dm:open', userId })) toast(OFFLINE);
  };

  // One listener serves the sidebar's lists of rooms and private
  // conversations; the voice-room list (join and edit buttons) is the voice
  // feature's.
  $('side-scroll').addEventListener('click', (/** @type {MouseEvent} */ ev) => {
    const target = /** @type {Element} */ (ev.target);
    if (!(target instanceof Element)) return;
    const room = /** @type {HTMLElement | null} */ (target.closest('[data-channel]'));
    if (room) C.openChannel(Number(room.dataset.channel));
  });

  // A deleted room's draft does not come back through the composer.
  ctx.events.on('room:opened', () => {
    for (const id of drafts.keys()) if (!S.channels.has(id)) drafts.delete(id);
  });
}
