// @ts-check
// The room dialog: a new text or voice room for every member, and for
// administrators the renaming, new topic or deletion of a room. The client
// only sends the request; the server decides and announces the result to
// everyone with a `channel` or `channel:delete` frame.
import { S, isDm } from '../../core/state.js';
import { OFFLINE } from '../../core/texts.js';
import { $ } from '../../ui/dom.js';
import { toast } from '../../ui/toast.js';
import { confirmBox } from '../../ui/dialogs.js';
import { isolate } from '../../ui/bidi.js';

export const TEXTS = {
  noName: 'Donne un nom au salon.',
  create: 'Créer le salon',
  save: 'Enregistrer',
  deleteOk: 'Supprimer le salon',
};

/** @type {any} the room being edited, or null while creating */
let editingChannel = null;
/** @type {'text' | 'voice'} */
let dialogKind = 'text';

/**
 * The title, placeholder and topic visibility for a room (or none) and a kind.
 * @param {any} channel
 * @param {'text' | 'voice'} kind
 */
export function dialogTexts(channel, kind) {
  const voice = kind === 'voice';
  let title;
  if (channel) title = voice ? `Modifier le salon vocal ${isolate(channel.name)}` : `Modifier #${isolate(channel.name)}`;
  else title = voice ? 'Nouveau salon vocal' : 'Nouveau salon';
  return {
    title,
    placeholder: voice ? 'soirée-jeux' : 'jeux-video',
    submit: channel ? TEXTS.save : TEXTS.create,
    topicShown: !voice,
  };
}

/**
 * The question asked before deleting a room.
 * @param {any} channel
 */
export function deleteQuestion(channel) {
  const name = isolate(channel.name);
  return channel.kind === 'voice'
    ? `Supprimer le salon vocal ${name} ? Les personnes dedans seront déconnectées.`
    : `Supprimer #${name} et tous ses messages ? C’est définitif.`;
}

/**
 * The frame a submitted form sends, or the error line's text.
 * @param {{ name: string, topic: string }} fields as typed
 * @param {any} channel the room being edited, or null
 * @param {'text' | 'voice'} kind
 * @returns {{ frame: object } | { error: string }}
 */
export function roomFrame({ name, topic }, channel, kind) {
  const n = String(name ?? '').trim();
  const t = String(topic ?? '').trim();
  if (!n) return { error: TEXTS.noName };
  if (channel) return { frame: { t: 'channel:update', id: channel.id, name: n, topic: t } };
  return { frame: { t: 'channel:create', name: n, topic: t, kind } };
}

const form = () => /** @type {HTMLFormElement} */ ($('channel-form'));
const field = (/** @type {string} */ name) => /** @type {HTMLInputElement} */ (form().elements.namedItem(name));
const errorLine = () => /** @type {HTMLElement} */ (form().querySelector('.form-error'));

/**
 * Opens the dialog to edit `channel`, or to create a room of `kind`.
 * @param {any} [channel]
 * @param {'text' | 'voice'} [kind]
 */
export function openChannelDialog(channel = null, kind = undefined) {
  const dialog = $('channel-dialog');
  if (channel && isDm(channel)) return;
  editingChannel = channel || null;
  dialogKind = kind || (channel && channel.kind === 'voice' ? 'voice' : 'text');
  form().reset();
  errorLine().textContent = '';
  const texts = dialogTexts(editingChannel, dialogKind);
  $('channel-dialog-title').textContent = texts.title;
  $('channel-submit').textContent = texts.submit;
  $('delete-channel').hidden = !editingChannel;
  $('topic-field').hidden = !texts.topicShown;
  field('name').placeholder = texts.placeholder;
  if (editingChannel) {
    field('name').value = editingChannel.name || '';
    field('topic').value = editingChannel.topic || '';
  }
  if (!dialog.open) dialog.showModal();
}

/**
 * @param {import('../../core/ctx.js').Ctx} ctx
 * @param {SubmitEvent} ev
 */
function onSubmit(ctx, ev) {
  const submitter = /** @type {HTMLButtonElement | null} */ (ev.submitter);
  // "Annuler": the dialog closes by itself and nothing is sent.
  if (submitter && submitter.value === 'cancel') return;
  ev.preventDefault();
  const out = roomFrame({ name: field('name').value, topic: field('topic').value }, editingChannel, dialogKind);
  if ('error' in out) {
    errorLine().textContent = out.error;
    return;
  }
  errorLine().textContent = '';
  if (!ctx.link.send(out.frame)) {
    toast(OFFLINE);
    return;
  }
  $('channel-dialog').close('ok');
}

// The form's first submit button is "Annuler", which the platform would
// press on Enter: Enter in a field submits with the form's own action.
/** @param {KeyboardEvent} ev */
function onKeyDown(ev) {
  if (ev.key !== 'Enter' || ev.isComposing || ev.shiftKey || ev.altKey || ev.ctrlKey || ev.metaKey) return;
  if (!(ev.target instanceof HTMLInputElement)) return;
  ev.preventDefault();
  form().requestSubmit($('channel-submit'));
}

/** @param {import('../../core/ctx.js').Ctx} ctx */
async function deleteRoom(ctx) {
  // The room as it stands now: it may have been renamed meanwhile.
  const room = editingChannel && (S.channels.get(editingChannel.id) || editingChannel);
  $('channel-dialog').close('cancel');
  if (!room) return;
  const login = ctx.session.current();
  const yes = await confirmBox(deleteQuestion(room), TEXTS.deleteOk);
  if (!yes || !login || !login.alive()) return;
  if (!ctx.link.send({ t: 'channel:delete', id: room.id })) toast(OFFLINE);
}

/** @param {import('../../core/ctx.js').Ctx} ctx */
export function bindRoomDialog(ctx) {
  form().addEventListener('submit', (ev) => onSubmit(ctx, /** @type {SubmitEvent} */ (ev)));
  form().addEventListener('keydown', onKeyDown);
  $('delete-channel').addEventListener('click', () => {
    deleteRoom(ctx).catch((e) => console.error('room deletion', e));
  });
  $('new-channel').addEventListener('click', () => openChannelDialog(null, 'text'));
  $('new-voice').addEventListener('click', () => openChannelDialog(null, 'voice'));
  $('edit-channel').addEventListener('click', () => {
    const room = S.current === null ? undefined : S.channels.get(S.current);
    if (room && !isDm(room)) openChannelDialog(room);
  });
}

/**
 * "room:edit-request": { id } edits that room, { id: null, kind } creates one.
 * @param {any} detail
 */
export function onEditRequest(detail) {
  if (!detail) return;
  if (detail.id === null || detail.id === undefined) {
    openChannelDialog(null, detail.kind === 'voice' ? 'voice' : 'text');
    return;
  }
  const room = S.channels.get(detail.id);
  if (room && !isDm(room)) openChannelDialog(room);
}

// The end of a login: the dialog closes and nothing typed stays.
export function closeRoomDialog() {
  const dialog = $('channel-dialog');
  if (dialog.open) dialog.close('cancel');
  form().reset();
  errorLine().textContent = '';
  editingChannel = null;
  dialogKind = 'text';
}
