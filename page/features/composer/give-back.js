// @ts-check
// The text of a message that could not be sent goes back into the composer,
// only when the field is empty, no edit is under way, and the message's room
// is the open one: nothing the member typed since is ever replaced.

/**
 * @param {{ value: string }} field the text field
 * @param {any} p the PendingMessage that failed
 * @param {{ current: number | null, editing?: any }} state
 * @returns {boolean} whether the text was put back
 */
export function giveBackText(field, p, state) {
  if (!p || !field || field.value !== '') return false;
  if (state.editing !== null && state.editing !== undefined) return false;
  if (p.channelId !== state.current) return false;
  field.value = p.content;
  return true;
}

/**
 * A text put after what a draft already holds, on a line of its own; the
 * draft is never replaced.
 * @param {string} draft
 * @param {string} text
 * @returns {string}
 */
export function appendToDraft(draft, text) {
  if (draft === '') return text;
  return draft + (draft.endsWith('\n') ? '' : '\n') + text;
}

/**
 * The texts of messages given back, joined per room in the order given.
 * @param {{ channelId: number, content: string }[]} messages
 * @returns {Map<number, string>}
 */
export function textsByRoom(messages) {
  /** @type {Map<number, string>} */
  const out = new Map();
  for (const m of messages) {
    const had = out.get(m.channelId);
    out.set(m.channelId, had === undefined ? m.content : appendToDraft(had, m.content));
  }
  return out;
}
