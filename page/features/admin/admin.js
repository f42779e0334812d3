// @ts-check
// Administration, for administrators: single-use invitation links and the
// removal of members. The block is shown to administrators only; the server
// decides who may really do it.
import { S, isDm } from '../../core/state.js';
import { api } from '../../core/api.js';
import { $, h, coarse } from '../../ui/dom.js';
import { chipEl } from '../../ui/chip.js';
import { toast } from '../../ui/toast.js';
import { membersByName } from '../../ui/format.js';
import { confirmBox } from '../../ui/dialogs.js';
import { bidiName, isolate, addressText, ISOLATE_CHARS_RE } from '../../ui/bidi.js';

export const TEXTS = {
  me: 'toi',
  remove: 'Retirer',
  share: 'Partager',
  copy: 'Copier',
  copied: 'Lien copié. Envoie-le à ton ami.',
  copyFailed: 'Copie impossible ici : sélectionne le lien et copie-le à la main.',
};

export const removeQuestion = (/** @type {string} */ name) =>
  `Retirer ${isolate(name)} ? Ses messages restent, mais il ou elle ne pourra plus se connecter.`;
export const removedText = (/** @type {string} */ name) => `${isolate(name)} a été retiré.`;


const isAdmin = () => !!(S.me && S.me.isAdmin);

// The invitation link as the server gave it: what is copied and shared. The
// field shows it as an address reads, part after part, left to right (its
// parts isolated by invisible marks), so the field's own text is never
// what is copied.
let inviteLink = '';

// Shows the administrator's controls, or hides them, after a `ready` frame.
export function setupAdmin() {
  $('admin-block').hidden = !isAdmin();
  const room = S.current === null ? undefined : S.channels.get(S.current);
  $('edit-channel').hidden = !isAdmin() || isDm(room);
}

export function renderAdminMembers() {
  if (!isAdmin()) return;
  const meId = S.me.id;
  const rows = membersByName(S.users.values()).map((u) => h('li', null,
    chipEl(u),
    h('span', { class: 'who' }, bidiName(u.username)),
    u.id === meId
      ? h('span', { class: 'hint' }, TEXTS.me)
      : h('button', { type: 'button', class: 'btn danger-quiet', data: { remove: u.id } }, TEXTS.remove)));
  $('admin-members').replaceChildren(...rows);
}

// Sharing is offered on touch screens whose web view has the share sheet;
// asked again at each use.
const canShare = () => typeof navigator.share === 'function' && coarse.matches;

/** @param {import('../../core/ctx.js').Ctx} ctx */
export async function makeInvite(ctx) {
  const login = ctx.session.current();
  let answer;
  try {
    answer = await api('POST', '/api/invites');
  } catch (e) {
    if (login && login.alive()) toast(e.message);
    return;
  }
  if (!login || !login.alive()) return;
  const url = $('invite-url');
  inviteLink = typeof answer.url === 'string' ? answer.url : '';
  url.value = addressText(inviteLink);
  $('invite-out').hidden = false;
  $('copy-invite').textContent = canShare() ? TEXTS.share : TEXTS.copy;
  url.select();
}

export async function copyInvite() {
  const url = $('invite-url');
  const link = inviteLink;
  if (canShare()) {
    try {
      await navigator.share({ title: S.appName, text: `Rejoins-nous sur ${S.appName}`, url: link });
    } catch {
      // cancelled or refused: nothing to say
    }
    return;
  }
  try {
    await navigator.clipboard.writeText(link);
    toast(TEXTS.copied);
  } catch {
    url.select();
    toast(TEXTS.copyFailed);
  }
}

/**
 * @param {import('../../core/ctx.js').Ctx} ctx
 * @param {number} userId
 */
export async function removeMember(ctx, userId) {
  const user = S.users.get(userId);
  if (!user) return;
  const dialog = $('settings-dialog');
  if (dialog.open) dialog.close();
  const login = ctx.session.current();
  if (!(await confirmBox(removeQuestion(user.username), TEXTS.remove))) return;
  if (!login || !login.alive()) return;
  try {
    await api('POST', '/api/users/remove', { userId });
  } catch (e) {
    if (login.alive()) toast(e.message);
    return;
  }
  // The lists change when the server's `user` frame says so.
  if (login.alive()) toast(removedText(user.username));
}

/** @param {import('../../core/ctx.js').Ctx} ctx */
export function bindAdmin(ctx) {
  $('make-invite').addEventListener('click', () => {
    makeInvite(ctx).catch((e) => console.error('invitation', e));
  });
  $('copy-invite').addEventListener('click', () => {
    copyInvite().catch((e) => console.error('invitation copy', e));
  });
  // A copy by hand (when the clipboard refused, or by choice) takes the
  // link as given: all of it when all is selected, else the part selected
  // without the marks the field shows it with.
  $('invite-url').addEventListener('copy', (/** @type {ClipboardEvent} */ ev) => {
    const url = /** @type {HTMLInputElement} */ (ev.currentTarget);
    const from = url.selectionStart ?? 0, to = url.selectionEnd ?? 0;
    if (!ev.clipboardData || from === to) return;
    const all = from === 0 && to === url.value.length;
    ev.clipboardData.setData('text/plain', all ? inviteLink : url.value.slice(from, to).replace(ISOLATE_CHARS_RE, ''));
    ev.preventDefault();
  });
  $('admin-members').addEventListener('click', (/** @type {MouseEvent} */ ev) => {
    const target = /** @type {Element} */ (ev.target);
    const btn = target instanceof Element ? /** @type {HTMLElement | null} */ (target.closest('[data-remove]')) : null;
    if (!btn) return;
    removeMember(ctx, Number(btn.dataset.remove)).catch((e) => console.error('removal', e));
  });
}

// A link made earlier is not shown again.
export function hideInvite() {
  $('invite-out').hidden = true;
  $('invite-url').value = '';
  inviteLink = '';
}

// The end of a login: nothing of the administration stays on the page.
export function closeAdmin() {
  hideInvite();
  $('admin-members').replaceChildren();
  $('admin-block').hidden = true;
  $('edit-channel').hidden = true;
}
