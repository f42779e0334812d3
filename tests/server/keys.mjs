// Key envelopes, messages, edits and history: what the chat server does
// with the client's key frames and messages. Envelopes are stored per
// recipient and handed only to that recipient. Test mode adds adversarial
// switches (srv.keys): refusing keys as stale, and hooks that run after an
// incoming frame was handled.
const KEY_ID = /^[A-Za-z0-9_-]{22}$/;
const B64 = /^[A-Za-z0-9_-]+$/;
const MAX_SHARE = 100;
const MAX_TEXT_ENC = 64 * 1024;

export default function install(srv) {
  const { HttpError } = srv;
  const keys = {
    pageSize: 50,
    staleKey: 0,            // refuse this many upcoming sends as "stale-key"
    staleIds: new Set(),    // key ids refused for good (after a member left)
    after: new Map(),       // frame type -> [fn({ client, frame })], test hooks
  };
  srv.keys = keys;

  const bad = () => new HttpError(400, 'Requête invalide.');
  const channelFor = (user, channelId) => {
    const ch = srv.state.channels.get(channelId);
    if (!ch || !srv.canSee(user.id, ch) || ch.kind === 'voice') throw new HttpError(403, 'Salon introuvable.');
    return ch;
  };
  // Who may hold a room's keys: its members (every member for a room, the two
  // participants for a private conversation), not removed.
  const mayHold = (userId, ch) => {
    const u = srv.state.users.get(userId);
    return !!u && !u.removed && srv.canSee(userId, ch);
  };
  const isEnc = (e) => !!e && typeof e === 'object' && KEY_ID.test(e.k)
    && typeof e.iv === 'string' && B64.test(e.iv) && typeof e.ct === 'string' && B64.test(e.ct)
    && e.ct.length < MAX_TEXT_ENC;
  const hasEnvelope = (c, k, u) => srv.state.envelopes.has(`${c}:${k}:${u}`);
  const runAfter = (type, ctx) => {
    for (const fn of keys.after.get(type) || []) fn(ctx);
  };

  function deliver(userId, items, skip = null) {
    for (const c of srv.clientsOf(userId)) if (c.ready && c !== skip) srv.send(c, { t: 'keys', items });
  }

  srv.frame('keys:new', ({ client, user, frame }) => {
    const ch = channelFor(user, frame.channelId);
    if (!KEY_ID.test(frame.keyId) || !Array.isArray(frame.items)) throw bad();
    if (!frame.items.some((i) => i && i.userId === user.id)) throw bad();
    for (const it of frame.items) {
      if (!it || typeof it.wrapped !== 'string' || !mayHold(it.userId, ch)) continue;
      srv.putEnvelope(ch.id, frame.keyId, it.userId, it.wrapped);
      deliver(it.userId, [{ channelId: ch.id, keyId: frame.keyId, wrapped: it.wrapped }], client);
    }
    ch.keyId = frame.keyId;
    for (const c of srv.sockets) {
      if (c !== client && c.ready && srv.canSee(c.userId, ch)) srv.send(c, { t: 'keys:current', channelId: ch.id, keyId: frame.keyId });
    }
    runAfter('keys:new', { client, frame });
  });

  srv.frame('keys:share', ({ client, user, frame }) => {
    if (!Array.isArray(frame.items) || frame.items.length > MAX_SHARE) throw bad();
    const byUser = new Map();
    for (const it of frame.items) {
      if (!it || typeof it.wrapped !== 'string' || !KEY_ID.test(it.keyId)) continue;
      const ch = srv.state.channels.get(it.channelId);
      // only a holder of the key may pass it on, and only to a member
      if (!ch || !hasEnvelope(ch.id, it.keyId, user.id) || !mayHold(it.userId, ch)) continue;
      srv.putEnvelope(ch.id, it.keyId, it.userId, it.wrapped);
      if (!byUser.has(it.userId)) byUser.set(it.userId, []);
      byUser.get(it.userId).push({ channelId: ch.id, keyId: it.keyId, wrapped: it.wrapped });
    }
    for (const [userId, items] of byUser) deliver(userId, items);
    runAfter('keys:share', { client, frame });
  });

  // A member could not use its envelope: drop it and ask the members online
  // who hold that key for a new one.
  srv.frame('keys:bad', ({ client, user, frame }) => {
    const ch = srv.state.channels.get(frame.channelId);
    if (ch && KEY_ID.test(frame.keyId)) {
      srv.state.envelopes.delete(`${ch.id}:${frame.keyId}:${user.id}`);
      askHolders(ch, frame.keyId, user.id);
    }
    runAfter('keys:bad', { client, frame });
  });

  function askHolders(ch, keyId, userId) {
    const req = { t: 'keys:missing', items: [{ channelId: ch.id, keyId, userId }] };
    for (const c of srv.sockets) {
      if (c.ready && c.userId !== userId && hasEnvelope(ch.id, keyId, c.userId) && mayHold(c.userId, ch)) srv.send(c, req);
    }
  }

  // A member who comes online and lacks keys of the rooms it can read:
  // ask the members online who hold them.
  srv.onReady((userId) => {
    setImmediate(() => {
      const u = srv.state.users.get(userId);
      if (!u || u.removed || !u.publicKey) return;
      for (const ch of srv.visibleChannels(userId)) {
        if (ch.kind === 'voice') continue;
        const ids = new Set();
        for (const name of srv.state.envelopes.keys()) {
          const [c, k] = name.split(':');
          if (Number(c) === ch.id) ids.add(k);
        }
        for (const k of ids) if (!hasEnvelope(ch.id, k, userId)) askHolders(ch, k, userId);
      }
    });
  });

  function bump(userId, channelId) {
    if (!srv.state.mentions.has(userId)) srv.state.mentions.set(userId, new Map());
    const m = srv.state.mentions.get(userId);
    m.set(channelId, (m.get(channelId) || 0) + 1);
  }

  srv.frame('send', ({ client, user, frame }) => {
    const ch = channelFor(user, frame.channelId);
    if (!isEnc(frame.enc)) throw bad();
    const nonce = typeof frame.nonce === 'string' ? frame.nonce : undefined;
    if (keys.staleKey > 0 || keys.staleIds.has(frame.enc.k)) {
      if (keys.staleKey > 0) keys.staleKey -= 1;
      srv.send(client, { t: 'error', code: 'stale-key', nonce, message: 'Clé de salon périmée.' });
      runAfter('send', { client, frame, refused: true });
      return;
    }
    const list = srv.state.messages.get(ch.id);
    const record = { channelId: ch.id, userId: user.id, enc: { k: frame.enc.k, iv: frame.enc.iv, ct: frame.enc.ct } };
    if (Number.isInteger(frame.replyTo)) {
      const q = list.find((m) => m.id === frame.replyTo);
      if (q) record.reply = { id: q.id, userId: q.userId, enc: q.enc, hasAttachment: !!q.attachment };
    }
    if (frame.attachmentId !== null && frame.attachmentId !== undefined) {
      const ref = srv.attachmentRef?.(frame.attachmentId, user.id);
      if (!ref) {
        srv.send(client, { t: 'error', code: 'attachment', nonce, message: 'Pièce jointe introuvable. Renvoie le fichier.' });
        return;
      }
      record.attachment = ref;
    }
    const m = srv.addMessage(record);
    // The author has read what they wrote: their read mark follows, so their
    // own message leaves no room unread on their next start or other devices.
    if (!srv.state.reads.has(user.id)) srv.state.reads.set(user.id, new Map());
    const reads = srv.state.reads.get(user.id);
    if ((reads.get(ch.id) || 0) < m.id) reads.set(ch.id, m.id);
    const mentions = frame.mentions && typeof frame.mentions === 'object' ? frame.mentions : {};
    const named = new Set(Array.isArray(mentions.users) ? mentions.users : []);
    for (const u of srv.state.users.values()) {
      if (u.id === user.id || !srv.canSee(u.id, ch)) continue;
      if (ch.kind === 'dm' || mentions.everyone === true || named.has(u.id)) bump(u.id, ch.id);
    }
    for (const c of srv.sockets) {
      if (!c.ready || !srv.canSee(c.userId, ch)) continue;
      srv.send(c, c === client && nonce !== undefined ? { t: 'message', message: m, nonce } : { t: 'message', message: m });
    }
    runAfter('send', { client, frame, message: m });
  });

  srv.frame('edit', ({ client, user, frame }) => {
    if (!isEnc(frame.enc)) throw bad();
    let found = null;
    for (const list of srv.state.messages.values()) {
      found = list.find((m) => m.id === frame.id);
      if (found) break;
    }
    if (!found || found.userId !== user.id) throw new HttpError(403, 'Tu ne peux modifier que tes messages.');
    const ch = channelFor(user, found.channelId);
    found.enc = { k: frame.enc.k, iv: frame.enc.iv, ct: frame.enc.ct };
    found.editedAt = Date.now();
    for (const c of srv.sockets) {
      if (c.ready && srv.canSee(c.userId, ch)) srv.send(c, { t: 'message:edit', message: found });
    }
    runAfter('edit', { client, frame, message: found });
  });

  srv.route('GET', '/api/messages', ({ user, query }) => {
    const ch = srv.state.channels.get(Number(query.get('channel')));
    if (!ch || !srv.canSee(user.id, ch)) throw new HttpError(404, 'Salon introuvable.');
    let list = srv.state.messages.get(ch.id) || [];
    if (query.has('before')) {
      const before = Number(query.get('before'));
      if (!Number.isInteger(before)) throw bad();
      list = list.filter((m) => m.id < before);
    }
    const page = list.slice(Math.max(0, list.length - keys.pageSize));
    return { messages: page, hasMore: list.length > page.length };
  });

}
