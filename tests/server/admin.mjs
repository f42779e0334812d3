// Administration: rooms (creation by any member, renaming and deletion by
// administrators), avatar colours, and the removal of members.
// (Invitations are made by session.mjs.)
const KINDS = new Set(['text', 'voice']);
const NAME_MAX = 32;
const TOPIC_MAX = 120;

export default function install(srv) {
  const { HttpError } = srv;
  const adminOnly = (user) => {
    if (!user.isAdmin) throw new HttpError(403, 'Réservé aux admins.');
  };
  const clean = (v) => (typeof v === 'string' ? v.normalize('NFC').trim() : null);
  function roomName(v) {
    const n = clean(v);
    if (!n || [...n].length > NAME_MAX || /[\p{Cc}]/u.test(n)) throw new HttpError(400, `Le nom du salon doit faire de 1 à ${NAME_MAX} caractères.`);
    return n;
  }
  function roomTopic(v) {
    const t = clean(v ?? '');
    if (t === null || [...t].length > TOPIC_MAX || /[\p{Cc}]/u.test(t)) throw new HttpError(400, `Le sujet ne peut dépasser ${TOPIC_MAX} caractères.`);
    return t;
  }
  // Rooms (not private conversations) are seen by every member.
  const announce = (ch, createdBy) => {
    const frame = createdBy === undefined ? { t: 'channel', channel: srv.publicChannel(ch) } : { t: 'channel', channel: srv.publicChannel(ch), createdBy };
    srv.broadcast(frame, (id) => srv.canSee(id, ch));
  };

  srv.frame('channel:create', ({ user, frame }) => {
    const kind = frame.kind ?? 'text';
    if (!KINDS.has(kind)) throw new HttpError(400, 'Type de salon inconnu.');
    const name = roomName(frame.name);
    const topic = kind === 'voice' ? '' : roomTopic(frame.topic);
    const ch = srv.addChannel({ kind, name, topic });
    announce(ch, user.id);
  });

  const editable = (id) => {
    const ch = srv.state.channels.get(id);
    if (!ch || ch.kind === 'dm') throw new HttpError(404, 'Salon introuvable.');
    return ch;
  };

  srv.frame('channel:update', ({ user, frame }) => {
    adminOnly(user);
    const ch = editable(frame.id);
    ch.name = roomName(frame.name);
    if (ch.kind !== 'voice') ch.topic = roomTopic(frame.topic);
    announce(ch);
  });

  srv.frame('channel:delete', ({ user, frame }) => {
    adminOnly(user);
    const ch = editable(frame.id);
    // Whoever is in a deleted voice room is told why before it goes.
    srv.voice?.endRoom(ch.id, 'deleted');
    srv.state.channels.delete(ch.id);
    srv.state.messages.delete(ch.id);
    srv.state.voice.delete(ch.id);
    for (const name of [...srv.state.envelopes.keys()]) if (Number(name.split(':')[0]) === ch.id) srv.state.envelopes.delete(name);
    for (const m of srv.state.reads.values()) m.delete(ch.id);
    for (const m of srv.state.mentions.values()) m.delete(ch.id);
    srv.broadcast({ t: 'channel:delete', id: ch.id });
  });

  srv.route('POST', '/api/color', ({ body, user }) => {
    if (!Number.isInteger(body.color) || body.color < 0 || body.color > 7) throw new HttpError(400, 'Couleur invalide (0 à 7).');
    user.color = body.color;
    srv.broadcast({ t: 'user', user: srv.publicUser(user) });
    return { user: srv.publicUser(user) };
  });

  // The member's record stays (for old messages), flagged removed: logins
  // end with 4003, their envelopes go, and every room they could read needs
  // a new key before the next message.
  srv.route('POST', '/api/users/remove', ({ body, user }) => {
    adminOnly(user);
    const target = Number.isInteger(body.userId) ? srv.state.users.get(body.userId) : null;
    if (!target || target.removed) throw new HttpError(404, 'Membre introuvable.');
    if (target.id === user.id) throw new HttpError(400, 'Tu ne peux pas te retirer toi-même.');
    const rooms = srv.visibleChannels(target.id).filter((c) => c.kind !== 'voice' && c.keyId);
    target.removed = true;
    srv.revokeTokens(target.id);
    srv.dropEnvelopesOf(target.id);
    srv.closeUser(target.id, 4003);
    for (const [id, members] of srv.state.voice) srv.state.voice.set(id, members.filter((m) => m.userId !== target.id));
    srv.broadcast({ t: 'user', user: srv.publicUser(target) });
    if (rooms.length) {
      for (const ch of rooms) srv.keys?.staleIds.add(ch.keyId);
      for (const c of srv.sockets) {
        const ids = rooms.filter((ch) => srv.canSee(c.userId, ch)).map((ch) => ch.id);
        if (c.ready && ids.length) srv.send(c, { t: 'keys:rotate', channelIds: ids });
      }
    }
    return { ok: true };
  });
}
