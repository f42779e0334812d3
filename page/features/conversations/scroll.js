// @ts-check
// Scrolling of the message view and the read mark of the open room: whether
// the view follows new content (`C.stick`), when an older page is asked
// for, when the read mark rises and goes to the server, and jumps to a
// quoted message.
import { C } from './hub.js';
import { S } from '../../core/state.js';
import { $, scroller, list, reducedMotion } from '../../ui/dom.js';
import { toast } from '../../ui/toast.js';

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

  C.scrollToBottom = () => {
    scroller.scrollTop = scroller.scrollHeight;
    C.stick = true;
    jump.hidden = true;
  };

  C.keepBottom = () => {
    if (C.stick) scroller.scrollTop = scroller.scrollHeight;
  };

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
    row.scrollIntoView({ block: 'center', behavior: reducedMotion.matches ? 'instant' : 'smooth' });
    row.classList.remove('flash');
    void row.offsetWidth; // restarts the animation
    row.classList.add('flash');
  };

  scroller.addEventListener('scroll', () => {
    C.stick = C.nearBottom();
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
  if (typeof ResizeObserver === 'function') new ResizeObserver(() => C.keepBottom()).observe(scroller);
  jump.addEventListener('click', () => C.scrollToBottom());

  ctx.events.on('wake', () => C.markReadSoon());
  ctx.events.on('jump:to', (d) => { if (d && d.id !== undefined) C.jumpTo(Number(d.id)); });
  ctx.session.onEnd(() => {
    if (readTimer) clearTimeout(readTimer);
    readTimer = null;
  });
}
