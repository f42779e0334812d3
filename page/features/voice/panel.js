// @ts-check
// The voice part of the interface: the sidebar's voice-room list with the
// people in each room, the panel of the user's own participation, and the
// pill of the chat header on narrow windows.
import { $, h } from '../../ui/dom.js';
import { icon } from '../../ui/icons.js';
import { openSide } from '../../ui/drawers.js';
import { chipEl } from '../../ui/chip.js';
import { rowAt, trimRows } from '../../ui/rows.js';
import { userOf } from '../../core/state.js';
import { bidiName, isolate } from '../../ui/bidi.js';

/** @param {any} vc the feature's shared object */
export function installPanel(vc) {
  const { V, S } = vc;

  function makeRow(room) {
    const edit = S.me && S.me.isAdmin
      ? h('button', { type: 'button', class: 'icon-btn small row-edit', data: { editVoice: room.id }, title: 'Modifier' }, icon('edit'))
      : null;
    return h('li', { class: 'voice-room' },
      h('div', { class: 'voice-row' },
        h('button', { type: 'button', class: 'channel voice', data: { voice: room.id } }),
        edit),
      h('ul', { class: 'voice-people' }));
  }

  vc.voicePersonEl = (p, here) => {
    const user = userOf(p.userId);
    const self = S.me ? S.me.id : null;
    const link = here && p.userId !== self ? V.peers.get(p.userId) : null;
    const lost = !!link && vc.linkLost(link);
    const meter = V.meters.get(p.userId);
    const cls = ['voice-person'];
    if (meter && meter.speaking) cls.push('speaking');
    if (lost) cls.push('lost');
    let state = null;
    if (p.deafened) state = ['headphones-off', 'son coupé'];
    else if (p.muted) state = ['mic-off', 'micro coupé'];
    return h('li', {
      class: cls.join(' '),
      data: { voiceUser: p.userId },
      title: lost ? `Pas de liaison avec ${isolate(user.username)} pour l’instant` : null,
    },
    chipEl(user),
    h('span', { class: 'who' }, bidiName(user.username)),
    state && icon(state[0]),
    state && h('span', { class: 'sr-only' }, state[1]));
  };

  vc.renderVoiceChannels = () => {
    const list = $('voice-channels');
    if (!list) return;
    const rooms = [...S.channels.values()].filter((c) => c.kind === 'voice');
    trimRows(list, rooms);
    rooms.forEach((room, i) => {
      const row = rowAt(list, room.id, i, () => makeRow(room));
      const here = V.channelId === room.id;
      const join = row.querySelector('[data-voice]');
      join.classList.toggle('here', here);
      join.setAttribute('aria-label', here ? `${isolate(room.name)} : tu es dans ce salon vocal` : `Rejoindre le salon vocal ${isolate(room.name)}`);
      join.replaceChildren(icon('speaker'), h('span', { class: 'name' }, bidiName(room.name)));
      const edit = row.querySelector('[data-edit-voice]');
      if (edit) edit.setAttribute('aria-label', `Modifier ${isolate(room.name)}`);
      const people = /** @type {HTMLElement} */ (row.querySelector('.voice-people'));
      const roster = S.voice.get(room.id) || [];
      people.hidden = roster.length === 0;
      people.replaceChildren(...roster.map((p) => vc.voicePersonEl(p, here)));
    });
  };

  function setToggle(button, pressed, name, label) {
    button.setAttribute('aria-pressed', pressed ? 'true' : 'false');
    button.title = label;
    button.replaceChildren(icon(name));
  }

  vc.renderVoice = () => {
    const panel = $('voice-panel');
    const pill = $('voice-pill');
    const on = V.channelId != null;
    panel.hidden = !on;
    pill.hidden = !on;
    if (!on) return;
    const label = $('voice-label');
    label.textContent = V.joining ? (V.resuming ? 'Reconnexion…' : 'Connexion…') : 'Vocal connecté';
    label.classList.toggle('pending', !!V.joining);
    const room = S.channels.get(V.channelId);
    $('voice-where').textContent = room ? bidiName(room.name) : '';
    const micOff = V.muted || V.deafened;
    setToggle($('voice-mute'), micOff, micOff ? 'mic-off' : 'mic', micOff ? 'Réactiver mon micro' : 'Couper mon micro');
    setToggle($('voice-deafen'), V.deafened, V.deafened ? 'headphones-off' : 'headphones', V.deafened ? 'Réactiver le son' : 'Couper le son');
    $('voice-leave').replaceChildren(icon('hangup'));
    pill.classList.toggle('muted', micOff);
    pill.replaceChildren(icon(micOff ? 'mic-off' : 'mic'), h('span', null, room ? bidiName(room.name) : 'Vocal'));
  };

  // Bindings made once.
  $('voice-mute').addEventListener('click', () => vc.toggleMute());
  $('voice-deafen').addEventListener('click', () => vc.toggleDeafen());
  $('voice-leave').addEventListener('click', () => vc.leaveVoice());
  $('voice-pill').addEventListener('click', () => openSide($('voice-pill')));
  // A press on a room's join button joins it; a press on its edit button
  // asks for the room dialog and goes no further (the sidebar's own click
  // handling must not take it a second time).
  $('voice-channels').addEventListener('click', (/** @type {MouseEvent} */ ev) => {
    const target = ev.target instanceof Element ? ev.target : null;
    if (!target) return;
    const edit = /** @type {HTMLElement | null} */ (target.closest('[data-edit-voice]'));
    if (edit) {
      ev.stopPropagation();
      vc.editRoom(Number(edit.dataset.editVoice));
      return;
    }
    const btn = /** @type {HTMLElement | null} */ (target.closest('[data-voice]'));
    if (!btn) return;
    vc.joinVoice(Number(btn.dataset.voice)).catch((/** @type {any} */ e) => console.error('vocal : connexion impossible', e));
  });
}
