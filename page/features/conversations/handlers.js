// @ts-check
// The server's conversation frames: new messages, edits, deletions,
// reactions, typing, presence, read marks from the user's other devices,
// room records, room deletions and member records. Each handler checks the
// fields it uses; a frame that fails is dropped and logged, and the session
// goes on. The unread and mention rules live here.
import { C } from './hub.js';
import { S, drafts, getBox, pendingFor, isDm, peerOf, firstText, forgetTyping } from '../../core/state.js';
import { openMessage, markReplays, quoteHeld } from '../../crypto/open.js';
import { saveDirectory, mergeChannel } from '../../crypto/keys.js';
import { checkPins } from '../../crypto/pins.js';
import { $ } from '../../ui/dom.js';
import { toast } from '../../ui/toast.js';
import { isolate } from '../../ui/bidi.js';
import { accept, isId, isObject, optional } from '../../core/shape.js';
import { validMessage, validReactions, validChannelFields } from './shapes.js';

export const TYPING_MS = 6000;
const KINDS = new Set(['text', 'voice', 'dm']);

/**
 * Puts an opened message in place of the one with its id; true when one was.
 * @param {any} message
 */
export function replaceInBox(message) {
  const box = S.box.get(message.channelId);
  const i = box ? box.list.findIndex((m) => m.id === message.id) : -1;
  if (i < 0) return false;
  if (!Array.isArray(message.reactions)) message.reactions = box.list[i].reactions || [];
  box.list[i] = message;
  return true;
}

/**
 * Ends one person's typing mark in one room at once.
 * @param {number} channelId
 * @param {number} userId
 */
export function clearTyping(channelId, userId) {
  const marks = S.typing.get(channelId);
  if (!marks || !marks.has(userId)) return;
  clearTimeout(marks.get(userId));
  marks.delete(userId);
  C.renderTyping();
}

/** @param {import('../../core/ctx.js').Ctx} ctx */
export function installHandlers(ctx) {
  const { events } = ctx;

  ctx.link.on('message', async (frame, signal) => {
    const m = frame.message;
    if (!accept(frame, validMessage(m))) return;
    const room = S.channels.get(m.channelId);
    if (!room) return;
    m.reactions = validReactions(m.reactions) || [];
    await openMessage(m);
    if (signal && signal.aborted) return;
    if ((room.lastMessageId || 0) < m.id) room.lastMessageId = m.id;
    const mine = !!S.me && m.userId === S.me.id;
    // the user's own messages, from any device, never make a room unread
    if (mine && (S.reads.get(room.id) || 0) < m.id) S.reads.set(room.id, m.id);
    const box = S.box.get(room.id);
    let added = false;
    if (box && !box.list.some((x) => x.id === m.id)) {
      box.list.push(m);
      markReplays(box.list);
      quoteHeld(box.list);
      added = true;
    }
    clearTyping(room.id, m.userId);
    const removed = typeof frame.nonce === 'string' && S.pending.delete(frame.nonce);
    if (room.id === S.current && box && box.loaded) {
      const keep = mine || C.stick;
      // pending copies stay below the real messages
      if (removed || pendingFor(room.id).length) C.renderMessages();
      else if (added) C.appendMessage(m);
      if (keep) C.scrollToBottom();
      else C.showJump();
      C.markReadSoon();
    }
    if (!mine) {
      const mention = isDm(room) || C.mentionsMe(typeof m.content === 'string' ? m.content : '');
      if (mention) S.mentions.set(room.id, (S.mentions.get(room.id) || 0) + 1);
      events.emit('message:new', { message: m, mention });
    }
    C.renderChannels();
    C.updateTitle();
  });

  ctx.link.on('message:edit', async (frame, signal) => {
    const m = frame.message;
    if (!accept(frame, validMessage(m))) return;
    const reactions = validReactions(m.reactions);
    if (reactions) m.reactions = reactions;
    else delete m.reactions; // the stored ones stay
    await openMessage(m);
    if (signal && signal.aborted) return;
    if (!replaceInBox(m) || m.channelId !== S.current || !getBox(m.channelId).loaded) return;
    // the list builds that row again, and nothing else
    const keep = C.stick;
    C.renderMessages();
    if (keep) C.scrollToBottom();
  });

  ctx.link.on('message:delete', (frame) => {
    const { id, channelId } = frame;
    if (!accept(frame, isId(id) && isId(channelId))) return;
    const box = S.box.get(channelId);
    if (box) box.list = box.list.filter((m) => m.id !== id);
    // the composer ends a reply to it or an edit of it
    events.emit('message:deleted', { id, channelId });
    if (channelId === S.current) C.rerenderKeepingScroll();
  });

  ctx.link.on('reactions', (frame) => {
    const { messageId, channelId } = frame;
    const reactions = validReactions(frame.reactions);
    if (!accept(frame, isId(messageId) && isId(channelId) && !!reactions)) return;
    const box = S.box.get(channelId);
    const m = box && box.list.find((x) => x.id === messageId);
    if (!m) return;
    m.reactions = reactions;
    if (channelId !== S.current || !box.loaded) return;
    const keep = C.stick;
    C.renderMessages();
    if (keep) C.scrollToBottom();
  });

  ctx.link.on('typing', (frame) => {
    const { channelId, userId } = frame;
    if (!accept(frame, isId(channelId) && isId(userId))) return;
    let marks = S.typing.get(channelId);
    if (!marks) {
      marks = new Map();
      S.typing.set(channelId, marks);
    }
    const was = marks.get(userId);
    if (was) clearTimeout(was);
    const own = marks;
    const timer = setTimeout(() => {
      if (own.get(userId) !== timer) return;
      own.delete(userId);
      C.renderTyping();
    }, TYPING_MS);
    // a person typing again keeps their place in the order
    marks.set(userId, timer);
    C.renderTyping();
  });

  ctx.link.on('presence', (frame) => {
    const { userId, online } = frame;
    if (!accept(frame, isId(userId) && typeof online === 'boolean')) return;
    const u = S.users.get(userId);
    if (!u) return;
    u.online = online;
    C.renderMembers();
    C.renderDms();
    if (isDm(S.current === null ? null : S.channels.get(S.current))) C.renderHeader();
  });

  ctx.link.on('read', (frame) => {
    const { channelId, messageId } = frame;
    if (!accept(frame, isId(channelId) && isId(messageId))) return;
    if ((S.reads.get(channelId) || 0) < messageId) S.reads.set(channelId, messageId);
    S.mentions.delete(channelId);
    C.renderChannels();
    C.updateTitle();
  });

  ctx.link.on('channel', (frame) => {
    const { channel, createdBy } = frame;
    if (!accept(frame, validChannelFields(channel) && optional(createdBy, isId))) return;
    const known = S.channels.get(channel.id);
    if (!accept(frame, !!known || KINDS.has(channel.kind))) return;
    // a known room keeps its kind, a private conversation its members
    const merged = mergeChannel(known, channel);
    S.channels.set(channel.id, merged);
    saveDirectory();
    C.renderChannels();
    if (channel.id === S.current) {
      C.renderHeader();
      // the line above the history names the room too (the rows below it
      // stay where they are)
      C.holdPlace(() => C.renderHistoryState());
    }
    if (S.me && createdBy === S.me.id && merged.kind !== 'voice') C.openChannel(merged.id);
  });

  ctx.link.on('channel:delete', (frame) => {
    const { id } = frame;
    if (!accept(frame, isId(id))) return;
    const room = S.channels.get(id);
    const name = room ? room.name : null;
    S.channels.delete(id);
    S.voice.delete(id);
    S.box.delete(id);
    drafts.delete(id);
    S.mentions.delete(id);
    if (id === S.current) {
      if (name !== null && name !== undefined) toast(`Le salon #${isolate(name)} a été supprimé.`);
      const next = firstText();
      if (next !== undefined) {
        C.openChannel(next);
      } else {
        // nothing left to open: no room stays current
        events.emit('room:leaving', { from: id, to: null });
        S.current = null;
        S.marker = 0;
        C.clearList();
        C.renderHistoryState();
        C.clearHeader();
        C.renderTyping();
        $('jump').hidden = true;
      }
      drafts.delete(id);
    }
    C.renderChannels();
    C.updateTitle();
  });

  ctx.link.on('user', (frame) => {
    const { user } = frame;
    if (!accept(frame, isObject(user) && isId(user.id))) return;
    const known = S.users.get(user.id);
    const merged = { ...known, ...user };
    S.users.set(user.id, merged);
    saveDirectory();
    if (!known || ('publicKey' in user && user.publicKey !== known.publicKey)) {
      Promise.resolve(checkPins()).catch((e) => console.error('pins', e));
    }
    const own = !!S.me && user.id === S.me.id;
    if (own) {
      S.me = { ...S.me, ...user };
      C.renderMe();
    }
    C.renderMembers();
    // the private conversations show their peers' chips
    C.renderDms();
    // the open private conversation's header speaks of its peer: removed,
    // it closes the composer and the safety code
    const open = S.current === null ? undefined : S.channels.get(S.current);
    if (isDm(open) && peerOf(open) === user.id) C.renderHeader();
    events.emit('user:changed', { user: merged, own });
    const box = S.current === null ? undefined : S.box.get(S.current);
    if (known && known.color !== merged.color && box && box.loaded) C.rerenderKeepingScroll();
  });

  ctx.session.onEnd(forgetTyping);
}
