// @ts-check
// Who is here: the chat header, the members column, the own chip in the
// sidebar footer, the typing line and the person picker of private
// conversations.
import { C } from './hub.js';
import { S, userOf, peerOf, isDm } from '../../core/state.js';
import { $, h, input as inputEl } from '../../ui/dom.js';
import { icon } from '../../ui/icons.js';
import { initial, membersByName } from '../../ui/format.js';
import { chipEl } from '../../ui/chip.js';
import { keepFocus } from '../../ui/focus.js';
import { bidiName, isolate } from '../../ui/bidi.js';

export const GONE_TOPIC = 'Ne fait plus partie du groupe';
export const GONE_PLACEHOLDER = 'Cette personne ne fait plus partie du groupe';
export const NOBODY_HINT = 'Personne d’autre pour l’instant. Invite des amis depuis les réglages.';

/** @type {HTMLTextAreaElement | null} */
const input = /** @type {any} */ (inputEl);

// A name within the typing line, isolated from the words around it.
/** @param {string} name */
const typingName = (name) => h('strong', { dir: 'auto' }, bidiName(name));

/**
 * The typing line's content for the given names.
 * @param {string[]} names
 * @returns {(string | HTMLElement)[]}
 */
export function typingParts(names) {
  if (names.length === 0) return [];
  if (names.length === 1) return [typingName(names[0]), ' écrit…'];
  if (names.length === 2) return [typingName(names[0]), ' et ', typingName(names[1]), ' écrivent…'];
  return ['Plusieurs personnes écrivent…'];
}

// Presence is known only while the live link stands: while it is being
// restored, nobody is shown as online or offline.
export const MEMBERS_HEADING = 'Membres';
const presenceKnown = () => S.connected;

/** @param {any} u */
function memberEl(u) {
  const self = !!S.me && u.id === S.me.id;
  const known = presenceKnown();
  const cls = 'member' + (known && !u.online ? ' offline' : '') + (self ? ' self' : '');
  return h('li', null, h('button', {
    type: 'button', class: cls, data: { user: u.id }, title: self ? 'C’est toi' : `Écrire à ${isolate(u.username)} en privé`,
  },
  chipEl(u, { presence: known }),
  h('span', null, h('span', { class: 'who' }, bidiName(u.username)), u.isAdmin ? h('span', { class: 'role' }, 'admin') : null),
  self ? null : h('span', { class: 'dm-hint' }, icon('chat'))));
}

/** @param {import('../../core/ctx.js').Ctx} ctx */
export function installPeople(ctx) {
  const nameEl = $('channel-name');
  const topicEl = $('channel-topic');

  C.renderHeader = () => {
    if (S.current === null) return;
    const room = S.channels.get(S.current);
    if (!room) return;
    const attach = $('attach');
    if (isDm(room)) {
      const peer = userOf(peerOf(room));
      nameEl.textContent = bidiName(peer.username);
      nameEl.dataset.kind = 'dm';
      topicEl.textContent = peer.removed ? GONE_TOPIC : !presenceKnown() ? '' : (peer.online ? 'En ligne' : 'Hors ligne');
      if (input) {
        input.placeholder = peer.removed ? GONE_PLACEHOLDER : `Écrire à ${isolate(peer.username)}`;
        input.disabled = !!peer.removed;
      }
      if (attach) attach.disabled = !!peer.removed;
    } else {
      nameEl.textContent = bidiName(room.name);
      nameEl.dataset.kind = 'text';
      topicEl.textContent = room.topic || '';
      if (input) {
        input.placeholder = `Écrire dans #${isolate(room.name)}`;
        input.disabled = false;
      }
      if (attach) attach.disabled = false;
    }
    $('edit-channel').hidden = !(S.me && S.me.isAdmin) || isDm(room);
    ctx.events.emit('header:drawn');
  };

  // With no room left open: an empty header.
  C.clearHeader = () => {
    nameEl.textContent = '';
    delete nameEl.dataset.kind;
    topicEl.textContent = '';
    $('edit-channel').hidden = true;
    ctx.events.emit('header:drawn');
  };

  C.renderMembers = () => {
    const members = membersByName(S.users.values());
    const out = [];
    const groups = presenceKnown()
      ? [['En ligne', members.filter((u) => u.online)], ['Hors ligne', members.filter((u) => !u.online)]]
      : [[MEMBERS_HEADING, members]];
    for (const [label, group] of /** @type {[string, any[]][]} */ (groups)) {
      if (!group.length) continue;
      out.push(h('h3', null, `${label} (${group.length})`), h('ul', null, group.map(memberEl)));
    }
    // rebuilt whole: the member whose row held the focus keeps it
    const column = $('members');
    keepFocus(column, (el) => {
      const user = el.closest('[data-user]');
      return user ? `[data-user="${user.getAttribute('data-user')}"]` : null;
    }, () => column.replaceChildren(...out));
  };

  C.renderMe = () => {
    if (!S.me) return;
    const chip = $('me-chip');
    chip.dataset.color = String(Number.isInteger(S.me.color) ? S.me.color : 6);
    chip.replaceChildren(h('span', null, initial(S.me.username)));
    $('me-name').textContent = bidiName(S.me.username);
  };

  C.renderTyping = () => {
    const marks = S.current === null ? undefined : S.typing.get(S.current);
    const names = marks ? [...marks.keys()].map((id) => userOf(id).username) : [];
    $('typing').replaceChildren(...typingParts(names));
  };

  $('members').addEventListener('click', (/** @type {MouseEvent} */ ev) => {
    const btn = /** @type {HTMLElement | null} */ (/** @type {Element} */ (ev.target).closest('[data-user]'));
    if (!btn || btn.classList.contains('self')) return;
    C.openDm(Number(btn.dataset.user));
  });

  const dialog = /** @type {HTMLDialogElement} */ ($('dm-dialog'));
  $('new-dm').addEventListener('click', () => {
    const meId = S.me ? S.me.id : null;
    const known = presenceKnown();
    // online first (when known); by name within each group (the sort keeps
    // that order)
    const people = membersByName(S.users.values())
      .filter((u) => u.id !== meId)
      .sort((a, b) => (!known || a.online === b.online ? 0 : (a.online ? -1 : 1)));
    const rows = people.map((u) => h('li', null, h('button', { type: 'button', class: 'member', data: { pick: u.id } },
      chipEl(u, { presence: known }),
      h('span', null, h('span', { class: 'who' }, bidiName(u.username)), h('span', { class: 'role' }, known && u.online ? 'en ligne' : '')))));
    $('dm-pick').replaceChildren(...(rows.length ? rows : [h('li', { class: 'hint' }, NOBODY_HINT)]));
    if (!dialog.open) dialog.showModal();
  });
  $('dm-pick').addEventListener('click', (/** @type {MouseEvent} */ ev) => {
    const btn = /** @type {HTMLElement | null} */ (/** @type {Element} */ (ev.target).closest('[data-pick]'));
    if (!btn) return;
    dialog.close();
    C.openDm(Number(btn.dataset.pick));
  });
  ctx.session.onEnd(() => { if (dialog.open) dialog.close(); });
}
