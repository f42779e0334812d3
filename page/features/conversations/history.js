// @ts-check
// History paging: the newest page of a room when it is first opened, older
// pages as the view nears the top, merged with messages that arrived live
// meanwhile; and the state line above the list (loading, failure with a
// retry button, or the start of the conversation).
import { C } from './hub.js';
import { S, getBox, userOf, peerOf, isDm } from '../../core/state.js';
import { openMessage, markReplays, quoteHeld } from '../../crypto/open.js';
import { $, h } from '../../ui/dom.js';
import { bidiName, isolate } from '../../ui/bidi.js';
import { validMessage, validReactions } from './shapes.js';

export const LOADING_TEXT = 'Chargement des messages…';
export const FAILED_TEXT = 'Impossible de charger les messages. ';
export const DM_START = 'Votre conversation privée commence ici. Personne d’autre ne la voit.';
export const ROOM_START = 'C’est le tout début du salon.';
export const ROOM_EMPTY = 'Aucun message pour l’instant. Lance la conversation.';

// The records of a page that can be taken in: messages of this room.
/**
 * @param {any} answer
 * @param {number} roomId
 * @returns {any[] | null}
 */
export function pageMessages(answer, roomId) {
  if (!answer || !Array.isArray(answer.messages)) return null;
  return answer.messages.filter((/** @type {any} */ m) => validMessage(m) && m.channelId === roomId);
}

/** @param {import('../../core/ctx.js').Ctx} ctx */
export function installHistory(ctx) {
  const stateEl = $('history-state');

  C.loadHistory = async (id, older = false) => {
    const box = getBox(id);
    if (box.loading || (older && !box.hasMore)) return;
    const login = ctx.session.current();
    box.loading = true;
    box.error = false;
    if (id === S.current) renderStateInPlace();
    const before = older && box.list.length ? box.list[0].id : null;
    const url = `/api/messages?channel=${encodeURIComponent(id)}${before !== null ? `&before=${before}` : ''}`;
    let messages;
    let hasMore = false;
    try {
      const answer = await ctx.api('GET', url);
      messages = pageMessages(answer, id);
      if (!messages) throw Object.assign(new Error('history: not a page'), { status: 0 });
      hasMore = !!answer.hasMore;
    } catch (e) {
      box.loading = false;
      // a room gone on the server: no error shown and no further page
      if (e && e.status === 404) {
        box.hasMore = false;
        box.gone = true;
      } else {
        box.error = true;
      }
      if (id === S.current && S.box.get(id) === box) renderStateInPlace();
      return;
    }
    if (login && !login.alive()) {
      box.loading = false;
      return;
    }
    for (const m of messages) {
      m.reactions = validReactions(m.reactions) || [];
      await openMessage(m);
    }
    box.loading = false;
    box.hasMore = hasMore;
    box.gone = false; // a page came: the room is there after all
    if (older) {
      const first = box.list.length ? box.list[0].id : Infinity;
      box.list = [...messages.filter((m) => m.id < first), ...box.list];
    } else {
      const lastId = messages.length ? messages[messages.length - 1].id : 0;
      box.list = [...messages, ...box.list.filter((m) => m.id > lastId)];
      box.loaded = true;
    }
    markReplays(box.list);
    quoteHeld(box.list);
    // A ready frame or a deletion threw this box away, or another room is
    // open: the page waits in its box and nothing is drawn.
    if (S.box.get(id) !== box || S.current !== id) return;
    // (an older page goes in above the rows on screen, which stay put)
    C.renderMessages();
    if (!older) {
      C.scrollToBottom();
      C.markReadSoon();
    }
  };

  // The state line stands above the list: when it changes on its own (a
  // request starts or fails), the rows on screen stay where they are (or
  // the view stays at the bottom).
  const renderStateInPlace = () => C.holdPlace(() => C.renderHistoryState());

  // What the state line shows, and its first node: a line that would be
  // drawn the same is left as it is (the list asks after every change).
  let shownKey = '';
  /** @type {ChildNode | null} */
  let shownFirst = null;

  C.renderHistoryState = () => {
    const id = S.current;
    const room = id === null ? undefined : S.channels.get(id);
    const box = id === null ? undefined : S.box.get(id);
    let key = '';
    if (room && box) {
      if (box.error) key = 'error';
      else if (box.loading) key = 'loading';
      else if (box.loaded && !box.hasMore && !box.gone) {
        key = isDm(room) ? `dm:${userOf(peerOf(room)).username}` : `room:${box.list.length ? 1 : 0}:${room.name}`;
      }
    }
    if (key === shownKey && stateEl.firstChild === shownFirst) return;
    stateEl.replaceChildren();
    if (key === 'error') {
      const retry = h('button', { type: 'button', class: 'btn' }, 'Réessayer');
      retry.addEventListener('click', () => {
        if (S.current === null) return;
        C.loadHistory(S.current, getBox(S.current).loaded).catch((e) => console.error('history', e));
      });
      stateEl.append(FAILED_TEXT, retry);
    } else if (key === 'loading') {
      stateEl.append(LOADING_TEXT);
    } else if (key && room && box) {
      if (isDm(room)) {
        stateEl.append(h('h3', null, bidiName(userOf(peerOf(room)).username)), h('p', null, DM_START));
      } else {
        stateEl.append(h('h3', null, 'Bienvenue dans #' + isolate(room.name)), h('p', null, box.list.length ? ROOM_START : ROOM_EMPTY));
      }
    }
    shownKey = key;
    shownFirst = stateEl.firstChild;
  };
}
