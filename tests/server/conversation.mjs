// Conversations beyond sending and editing: deletions, reactions, typing,
// read marks and private conversations.
const MAX_EMOJI = 32;

export default function install(srv) {
  const { HttpError } = srv;
  const bad = () => new HttpError(400, 'Requête invalide.');

  function findMessage(id) {
    if (!Number.isInteger(id)) return null;
    for (const list of srv.state.messages.values()) {
      const i = list.findIndex((m) => m.id === id);
      if (i >= 0) return { list, i, message: list[i] };
    }
    return null;
  }
  // The room of a message the member can see, or a refusal.
  function visible(user, id) {
    const found = findMessage(id);
    const ch = found && srv.state.channels.get(found.message.channelId);
    if (!found || !srv.canSee(user.id, ch)) throw new HttpError(404, 'Message introuvable.');
    return { ...found, ch };
  }
  const toRoom = (ch, frame) => srv.broadcast(frame, (id) => srv.canSee(id, ch));

  srv.frame('delete', ({ user, frame }) => {
    const { list, i, message, ch } = visible(user, frame.id);
    if (message.userId !== user.id && !user.isAdmin) throw new HttpError(403, 'Tu ne peux supprimer que tes messages.');
    list.splice(i, 1);
    toRoom(ch, { t: 'message:delete', id: message.id, channelId: ch.id });
  });

  // A react toggles the member's reaction with that emoji.
  srv.frame('react', ({ user, frame }) => {
    const emoji = frame.emoji;
    if (typeof emoji !== 'string' || !emoji || emoji.length > MAX_EMOJI || /[\p{Cc}\s]/u.test(emoji)) throw bad();
    const { message, ch } = visible(user, frame.id);
    let entry = message.reactions.find((r) => r.emoji === emoji);
    if (entry && entry.users.includes(user.id)) {
      entry.users = entry.users.filter((u) => u !== user.id);
      if (!entry.users.length) message.reactions = message.reactions.filter((r) => r !== entry);
    } else {
      if (!entry) { entry = { emoji, users: [] }; message.reactions.push(entry); }
      entry.users.push(user.id);
    }
    toRoom(ch, { t: 'reactions', messageId: message.id, channelId: ch.id, reactions: message.reactions });
  });

  // Typing marks go to the room's other members, never back to the typist.
  srv.frame('typing', ({ user, frame }) => {
    const ch = srv.state.channels.get(frame.channelId);
    if (!ch || ch.kind === 'voice' || !srv.canSee(user.id, ch)) return;
    srv.broadcast({ t: 'typing', channelId: ch.id, userId: user.id }, (id) => id !== user.id && srv.canSee(id, ch));
  });

  // The read mark only rises; it clears the room's mentions and moves on the
  // member's other devices.
  srv.frame('read', ({ client, user, frame }) => {
    const ch = srv.state.channels.get(frame.channelId);
    if (!ch || !srv.canSee(user.id, ch) || !Number.isInteger(frame.messageId) || frame.messageId < 0) return;
    // no mark beyond the last id the server gave out
    const mark = Math.min(frame.messageId, srv.state.nextId - 1);
    if (!srv.state.reads.has(user.id)) srv.state.reads.set(user.id, new Map());
    const reads = srv.state.reads.get(user.id);
    srv.state.mentions.get(user.id)?.delete(ch.id);
    if (mark <= (reads.get(ch.id) || 0)) return;
    reads.set(ch.id, mark);
    for (const c of srv.clientsOf(user.id)) if (c !== client && c.ready) srv.send(c, { t: 'read', channelId: ch.id, messageId: mark });
  });

  // The private conversation with a member: found or made, then announced
  // with `createdBy` naming the member who asked, so that it opens for them.
  srv.frame('dm:open', ({ user, frame }) => {
    const other = srv.state.users.get(frame.userId);
    if (!other || other.removed || other.id === user.id) throw new HttpError(404, 'Membre introuvable.');
    let ch = [...srv.state.channels.values()].find((c) => c.kind === 'dm' && c.members.includes(user.id) && c.members.includes(other.id));
    const made = !ch;
    if (made) ch = srv.addChannel({ kind: 'dm', members: [user.id, other.id] });
    srv.sendTo(user.id, { t: 'channel', channel: srv.publicChannel(ch), createdBy: user.id });
    if (made) srv.sendTo(other.id, { t: 'channel', channel: srv.publicChannel(ch) });
  });
}
