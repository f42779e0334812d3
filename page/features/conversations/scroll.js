// @ts-check
// Scrolling of the message view and the read mark of the open room: whether
// the view follows new content (`C.stick`), the reader's place through any
// change of the list, when an older page is asked for, when the read mark
// rises and goes to the server, and jumps to a quoted message.
import { C } from './hub.js';
import { S } from '../../core/state.js';
import { $, scroller, list, reducedMotion } from '../../ui/dom.js';
import { toast } from '../../ui/toast.js';
import { placeKeeper } from '../../ui/place.js';

export const NEAR_BOTTOM_PX = 60;
export const OLDER_PAGE_PX = 400;
export const READ_DELAY_MS = 250;
export const NOT_RENDERED = 'Ce message est plus haut dans l’historique.';

/** @type {ReturnType<typeof setTimeout> | null} */
let readTimer = null;

/** @param {import('../../core/ctx.js').Ctx} ctx */
export function installScroll(ctx) {
  const jump = $('jump');

  C.nearBottom = () => scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight < NEAR_BOTTOM_PX;

  // Where the page itself last put the view at the bottom. Rows below the
  // view may take their real height only once the view is there, so the
  // scroll event of such a move can find the bottom further down: the view
  // still rests at the bottom, and goes there again.
  let bottomAt = NaN;
  const toBottom = () => {
    scroller.scrollTop = scroller.scrollHeight;
    bottomAt = scroller.scrollTop;
  };

  C.scrollToBottom = () => {
    toBottom();
    C.stick = true;
    jump.hidden = true;
  };

  C.keepBottom = () => {
    if (C.stick) toBottom();
  };

  // Registered before the listener below: the place is made good before
  // the view's position is read. Its resize observer also keeps a view
  // resting at the bottom there when the scroller changes size.
  const place = placeKeeper({
    scroller,
    list,
    atBottom: () => C.stick,
    toBottom,
  });
  C.holdPlace = place.hold;
  C.revealRow = (row, focus) => place.reveal([row, row.querySelector('.tools')], focus);

  C.showJump = () => { jump.hidden = false; };

  C.markReadSoon = () => {
    if (readTimer) clearTimeout(readTimer);
    readTimer = setTimeout(() => {
      readTimer = null;
      C.markRead();
    }, READ_DELAY_MS);
  };

  // Everything is checked again when the timer fires: the window may have
  // been hidden, the room changed or the view scrolled up meanwhile.
  C.markRead = () => {
    if (!S.me || S.current === null || S.current === undefined) return;
    if (document.hidden || !C.nearBottom()) return;
    const room = S.channels.get(S.current);
    const box = room ? S.box.get(room.id) : null;
    if (!room || !box || !box.loaded) return;
    const last = room.lastMessageId || 0;
    const rose = last > (S.reads.get(room.id) || 0);
    // Read and without mentions already: nothing to send or redraw.
    if (!rose && !S.mentions.has(room.id)) return;
    if (rose) {
      // raised here even when the link refuses the frame: the next ready
      // frame and first page send it again
      S.reads.set(room.id, last);
      ctx.link.send({ t: 'read', channelId: room.id, messageId: last });
    }
    S.mentions.delete(room.id);
    C.renderChannels();
    C.updateTitle();
  };

  C.jumpTo = (id) => {
    const row = /** @type {HTMLElement | null} */ (list.querySelector(`.msg[data-id="${CSS.escape(String(id))}"]`));
    if (!row) {
      toast(NOT_RENDERED);
      return;
    }
    // (the rows on the way may not be laid out yet: the keeper's glide
    // lands on the row wherever they put it)
    place.jump(row, !reducedMotion.matches);
    row.classList.remove('flash');
    void row.offsetWidth; // restarts the animation
    row.classList.add('flash');
  };

  scroller.addEventListener('scroll', () => {
    if (C.stick && scroller.scrollTop === bottomAt) toBottom();
    else C.stick = C.nearBottom();
    if (C.stick) {
      jump.hidden = true;
      C.markReadSoon();
    }
    if (scroller.scrollTop < OLDER_PAGE_PX && S.current !== null) {
      const box = S.box.get(S.current);
      // rows of a room coming back in steps are drawn before more is asked for
      if (box && box.loaded && box.hasMore && !box.loading && C.listComplete()) {
        C.loadHistory(S.current, true).catch((e) => console.error('history', e));
      }
    }
  }, { passive: true });
  jump.addEventListener('click', () => C.scrollToBottom());

  ctx.events.on('wake', () => C.markReadSoon());
  ctx.events.on('jump:to', (d) => { if (d && d.id !== undefined) C.jumpTo(Number(d.id)); });
  ctx.session.onEnd(() => {
    if (readTimer) clearTimeout(readTimer);
    readTimer = null;
  });
}
