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
