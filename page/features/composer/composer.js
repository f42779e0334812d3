// @ts-check
// The composer: the growing text field, the send button, the reply or edit
// bar, drafts per room, typing marks, and sending a new message (shown at
// once as pending, then encrypted and sent by the send queue) or an edit.
import { S, drafts, findMsg, getBox, userOf } from '../../core/state.js';
import { OFFLINE } from '../../core/texts.js';
import { $, h, input as inputEl, list, coarse } from '../../ui/dom.js';
import { toast } from '../../ui/toast.js';
import { uid } from '../../ui/prefs.js';
import { bidiName } from '../../ui/bidi.js';
import { queueSend, sendPending, encryptFor } from '../../crypto/sendqueue.js';
import {
  planEdit, planNew, editPayload, pendingMessage, typingDue, lastEditable, enterSends,
  TEXT_TOO_LONG, TEXT_UPLOADING,
} from './rules.js';
import { giveBackText, appendToDraft, textsByRoom } from './give-back.js';
import { updateMentionList, closeMention, onMentionKey, setMentionHooks } from './mention-list.js';

const input = /** @type {HTMLTextAreaElement} */ (inputEl);

/** @typedef {import('../../core/ctx.js').Ctx} Ctx */

/** @type {Ctx} */
let ctx;
const form = $('composer');
const send = $('send');
const context = $('composer-context');
const contextText = $('context-text');

// Time of the last typing frame; 0 after a send, so the next keystroke
// sends one at once.
let lastTypingSent = 0;
// The room whose text the field holds, so that reopening the same room
// (after a reconnection) keeps what is there.
/** @type {number | null} */
let shownRoom = null;

const offline = () => toast(OFFLINE);

export function autosize() {
  input.style.height = 'auto';
  input.style.height = Math.min(input.scrollHeight, window.innerHeight * 0.4) + 'px';
}

export function updateSendState() {
  send.disabled = !(S.editing !== null || input.value.trim() !== '' || (S.upload && S.upload.done));
}

export function saveDraft() {
  if (S.current === null || S.current === undefined || S.editing !== null) return;
  if (input.value.trim() !== '') drafts.set(S.current, input.value);
  else drafts.delete(S.current);
}

export function restoreDraft() {
  input.value = (S.current !== null && drafts.get(S.current)) || '';
  shownRoom = S.current;
  autosize();
  updateSendState();
}

/** @param {...(string | Node)} parts */
export function showContext(...parts) {
  contextText.replaceChildren(...parts);
  context.hidden = false;
}

/** @param {any} m */
export function startReply(m) {
  if (S.editing !== null) cancelContext();
  S.reply = m;
  showContext('Réponse à ', h('b', { dir: 'auto' }, bidiName(userOf(m.userId).username)));
  input.focus();
}

/** @param {any} m */
export function startEdit(m) {
  if (S.editing === null) S.draftBeforeEdit = input.value;
  S.reply = null;
  S.editing = m.id;
  // an edit never adds or changes an attachment
  ctx.events.emit('upload:clear', { abort: true });
  input.value = m.content || '';
  autosize();
  updateSendState();
  const bold = h('b', null, 'Modification du message');
  if (coarse.matches) showContext(bold);
  else showContext(bold, '. Échap pour annuler, Entrée pour enregistrer.');
  input.focus();
  const end = input.value.length;
  input.setSelectionRange(end, end);
}

export function cancelContext(restore = true) {
  if (S.editing !== null && restore) {
    input.value = S.draftBeforeEdit;
    autosize();
  }
  S.editing = null;
  S.draftBeforeEdit = '';
  S.reply = null;
  context.hidden = true;
  updateSendState();
}

export function removeMarker() {
  S.marker = 0;
  if (list) for (const el of list.querySelectorAll('.new-marker')) el.remove();
}

export function submit() {
  const text = input.value.trim();
  if (S.editing !== null) submitEdit(text);
  else submitNew(text);
}

/** @param {string} text */
function submitEdit(text) {
  const m = findMsg(S.editing);
  switch (planEdit(text, m, S.connected)) {
    case 'gone': cancelContext(); return;
    case 'delete': ctx.events.emit('message:delete-request', { id: m.id }); return;
    case 'same': cancelContext(); return;
    case 'long': toast(TEXT_TOO_LONG); return;
    case 'offline': offline(); return;
    default: break;
  }
  const payload = editPayload(m, text);
  const roomId = m.channelId;
  const login = ctx.session.current();
  queueSend(async () => {
    let sent = false;
    try {
      const c = S.channels.get(roomId);
      if (c && login && login.alive()) {
        const enc = await encryptFor(c, payload);
        sent = ctx.link.send({ t: 'edit', id: m.id, enc });
      }
    } catch (e) {
      console.error('envoi: modification', e);
    }
    if (!sent && login && login.alive()) editFailed(m.id, roomId, text);
  });
  cancelContext();
}

// An edit that could not be sent is not lost: when the composer is empty
// and the message is still there, the edit opens again with its new text.
// A file being uploaded or ready to send is worth more than the edit (an
// edit would drop it): then the composer stays as it is.
/**
 * @param {number} id
 * @param {number} roomId
 * @param {string} text
 */
function editFailed(id, roomId, text) {
  offline();
  const m = findMsg(id);
  if (!m || S.current !== roomId || S.editing !== null || S.reply || S.upload || input.value !== '') return;
  startEdit(m);
  input.value = text;
  autosize();
  updateSendState();
}

/** @param {string} text */
function submitNew(text) {
  switch (planNew(text, S.upload, S.connected)) {
    case 'uploading': toast(TEXT_UPLOADING); return;
    case 'empty': return;
    case 'long': toast(TEXT_TOO_LONG); return;
    case 'offline': offline(); return;
    default: break;
  }
  if (S.current === null || !S.me) return;
  const roomId = S.current;
  const p = pendingMessage({
    nonce: uid(), text, channelId: roomId, userId: S.me.id, reply: S.reply, upload: S.upload, now: Date.now(),
  });
  S.pending.set(p.nonce, p);
  queueSend(() => sendPending(p));
  input.value = '';
  drafts.delete(roomId);
  lastTypingSent = 0;
  S.reply = null;
  context.hidden = true;
  // the uploaded file now belongs to the message: forgotten, not aborted
  ctx.events.emit('upload:clear', { abort: false });
  autosize();
  updateSendState();
  closeMention();
  removeMarker();
  ctx.events.emit('messages:redraw', { bottom: true });
}

function onInput() {
  autosize();
  updateSendState();
  updateMentionList();
  const now = Date.now();
  if (S.current !== null && typingDue(input.value, S.editing !== null, lastTypingSent, now)) {
    lastTypingSent = now;
    ctx.link.send({ t: 'typing', channelId: S.current });
  }
}

/** @param {KeyboardEvent} e */
function onKey(e) {
  if (onMentionKey(e)) return;
  if (e.key === 'Enter') {
    if (enterSends(e, coarse.matches)) {
      e.preventDefault();
      submit();
    }
    return;
  }
  if (e.key === 'Escape' && (S.reply || S.editing !== null)) {
    e.preventDefault();
    cancelContext();
    return;
  }
  if (e.key === 'ArrowUp' && input.value === '' && S.editing === null && S.current !== null) {
    const m = lastEditable(getBox(S.current).list, S.me && S.me.id);
    if (m) {
      e.preventDefault();
      startEdit(m);
    }
  }
}

/** @param {any} detail */
function giveBack(detail) {
  if (!giveBackText(input, detail && detail.pending, S)) return;
  autosize();
  updateSendState();
}

// Messages a reconnection dropped unconfirmed: each room's texts go after
// what its draft holds. The open room's draft is the field (or, during an
// edit, the text the edit will put back); another room's waits in `drafts`.
/** @param {any} detail */
function giveBackUnconfirmed(detail) {
  const messages = detail && Array.isArray(detail.messages) ? detail.messages : [];
  for (const [roomId, text] of textsByRoom(messages)) {
    if (roomId === S.current && roomId === shownRoom) {
      if (S.editing !== null) {
        S.draftBeforeEdit = appendToDraft(S.draftBeforeEdit, text);
      } else {
        input.value = appendToDraft(input.value, text);
        autosize();
        updateSendState();
      }
    } else {
      drafts.set(roomId, appendToDraft(drafts.get(roomId) || '', text));
    }
  }
}

// Everything typed in this login goes with it.
function forget() {
  drafts.clear();
  closeMention();
  S.editing = null;
  S.draftBeforeEdit = '';
  S.reply = null;
  context.hidden = true;
  input.value = '';
  lastTypingSent = 0;
  shownRoom = null;
  autosize();
  updateSendState();
}

/** @param {Ctx} c */
export function setup(c) {
  ctx = c;
  setMentionHooks({ after: () => { autosize(); updateSendState(); } });
  form.addEventListener('submit', (/** @type {Event} */ e) => {
    e.preventDefault();
    submit();
  });
  input.addEventListener('input', onInput);
  input.addEventListener('keydown', onKey);
  // the field keeps the focus (and a touch screen its keyboard)
  send.addEventListener('mousedown', (/** @type {Event} */ e) => e.preventDefault());
  $('context-cancel').addEventListener('click', () => {
    cancelContext();
    input.focus();
  });

  c.events.on('room:leaving', () => {
    saveDraft();
    cancelContext(false);
    closeMention();
  });
  c.events.on('room:opened', () => {
    if (S.current !== shownRoom) restoreDraft();
    else updateSendState();
  });
  c.events.on('message:deleted', (/** @type {any} */ d) => {
    if (!d) return;
    if (S.editing === d.id || (S.reply && S.reply.id === d.id)) cancelContext();
  });
  c.events.on('compose:reply', (/** @type {any} */ d) => {
    const m = d && findMsg(d.id);
    if (m && !m.pending) startReply(m);
  });
  c.events.on('compose:edit', (/** @type {any} */ d) => {
    const m = d && findMsg(d.id);
    if (m && !m.pending && S.me && m.userId === S.me.id) startEdit(m);
  });
  c.events.on('compose:cancel', (/** @type {any} */ d) => cancelContext(!d || d.restore !== false));
  c.events.on('upload:changed', updateSendState);
  c.events.on('send:failed', giveBack);
  c.events.on('send:unconfirmed', giveBackUnconfirmed);
  c.session.onEnd(forget);
  updateSendState();
}
