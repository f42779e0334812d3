// @ts-check
// New messages of others in the open room, said by screen readers: the
// message area itself is no live region (history coming back, reactions
// and the loading line would all be read out), so each new message gets a
// line of its own in a hidden log: its author and what its row shows, a
// hidden spoiler read as hidden.
import { S, userOf } from '../../core/state.js';
import { $, h, list } from '../../ui/dom.js';

// Lines kept in the log (older ones were read already).
const KEEP = 5;

/**
 * What a screen reader says of a new message's row.
 * @param {Element} row
 * @param {any} message
 */
export function spokenRow(row, message) {
  const parts = [userOf(message.userId).username, ':'];
  const content = row.querySelector(':scope > .msg-body > .content');
  if (content) {
    const copy = /** @type {Element} */ (content.cloneNode(true));
    for (const spoiler of copy.querySelectorAll('.spoiler[aria-label]')) spoiler.replaceWith(spoiler.getAttribute('aria-label') || '');
    parts.push(copy.textContent || '');
  }
  const file = message.attachment;
  if (file && !message.locked && !message.invalid) parts.push('Pièce jointe' + (file.name ? ` : ${file.name}` : ''));
  return parts.join(' ');
}

/** @param {import('../../core/ctx.js').Ctx} ctx */
export function installAnnounce(ctx) {
  const log = $('announce');
  ctx.events.on('message:new', (/** @type {any} */ d) => {
    const m = d && d.message;
    if (!m || m.channelId !== S.current) return;
    const row = list.querySelector(`.msg[data-id="${m.id}"]`);
    if (!row) return;
    log.append(h('p', null, spokenRow(row, m)));
    while (log.childElementCount > KEEP) /** @type {Element} */ (log.firstElementChild).remove();
  });
  ctx.session.onEnd(() => log.replaceChildren());
}
