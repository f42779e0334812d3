// Voice rooms: who takes part in which voice room, from which connection.
// The server only introduces participants to one another: it keeps each
// room's roster, answers a join with a new connection generation and the
// participants present, relays negotiation messages between participants
// of the same room, and ends a participation when it has to. The sound
// travels between the clients.
//
// One participation per connection: { userId, gen, room, muted, deafened,
// client, timer }. A participation whose socket closed stays listed for
// `srv.voice.grace` milliseconds, so a client that reconnects rejoins
// without the others seeing it leave.
export default function install(srv) {
  const voice = {
    max: 10,               // capacity of a room, unless its record says `voiceMax`
    grace: 15000,          // how long a closed connection keeps its place
    iceServers: [],        // handed to the clients unchanged
    nextGen: 1,
    // Test switch: return false to swallow a signal instead of relaying it.
    relay: () => true,
    // Test switch: return false to keep a roster (a `voice` frame) from the
    // member with this user id; the test hands it over later, or never.
    rosterFor: () => true,
  };
  srv.voice = voice;

  // Participations live in the state, so that a reset forgets them.
  const parts = () => {
    if (!srv.state.voiceParts) srv.state.voiceParts = new Map(); // client -> participation
    return srv.state.voiceParts;
  };
  const inRoom = (room) => [...parts().values()].filter((p) => p.room === room);
  const member = (p) => ({ userId: p.userId, muted: p.muted, deafened: p.deafened, gen: p.gen });
  const capacity = (ch) => (Number.isInteger(ch.voiceMax) && ch.voiceMax > 0 ? ch.voiceMax : voice.max);
  const live = (p) => p.client.ready && p.client.ws.readyState === 1 && srv.sockets.has(p.client);

  // Stores the room's roster where the `ready` frame reads it and sends it
  // to every member who can see the room.
  function publish(room) {
    const members = inRoom(room).map(member);
    if (members.length) srv.state.voice.set(room, members);
    else srv.state.voice.delete(room);
    const ch = srv.state.channels.get(room);
    const frame = { t: 'voice', channelId: room, members };
    srv.broadcast(frame, (id) => (!ch || srv.canSee(id, ch)) && voice.rosterFor(frame, id));
  }

  function drop(p) {
    clearTimeout(p.timer);
    parts().delete(p.client);
  }

  // Ends every participation in a room (the room was deleted, say): each
  // live one is told why, then the emptied roster goes out.
  function endRoom(room, reason) {
    const list = inRoom(room);
    for (const p of list) {
      drop(p);
      if (live(p)) srv.send(p.client, { t: 'voice:ended', channelId: room, reason });
    }
    if (list.length) publish(room);
  }
  voice.endRoom = endRoom;
  voice.participations = () => [...parts().values()].map((p) => ({ ...member(p), room: p.room, live: live(p) }));

  const flag = (v) => v === true;

  srv.frame('voice:join', ({ client, user, frame }) => {
    const room = frame.channelId;
    const ch = Number.isInteger(room) ? srv.state.channels.get(room) : undefined;
    if (!ch || ch.kind !== 'voice' || !srv.canSee(user.id, ch)) {
      srv.send(client, { t: 'voice:ended', channelId: room, reason: 'missing' });
      return;
    }
    const others = inRoom(room).filter((p) => p.userId !== user.id);
    const max = capacity(ch);
    if (others.length >= max) {
      srv.send(client, { t: 'voice:ended', channelId: room, reason: 'full', max });
      return;
    }
    // The member takes part from one connection at a time: any other
    // participation of theirs ends, a live device being told it was
    // replaced, a closed one going silently.
    const touched = new Set();
    for (const p of [...parts().values()]) {
      if (p.userId !== user.id) continue;
      drop(p);
      touched.add(p.room);
      if (p.client !== client && live(p)) srv.send(p.client, { t: 'voice:ended', channelId: p.room, reason: 'elsewhere' });
    }
    const deafened = flag(frame.deafened);
    const p = {
      userId: user.id, gen: voice.nextGen++, room, muted: flag(frame.muted) || deafened, deafened, client, timer: null,
    };
    parts().set(client, p);
    srv.send(client, {
      t: 'voice:joined', channelId: room, gen: p.gen,
      peers: others.map(member), iceServers: voice.iceServers,
    });
    touched.delete(room);
    for (const r of touched) publish(r);
    publish(room);
  });

  srv.frame('voice:leave', ({ client, frame }) => {
    const p = parts().get(client);
    if (!p || p.room !== frame.channelId) return;
    drop(p);
    publish(p.room);
  });

  srv.frame('voice:state', ({ client, frame }) => {
    const p = parts().get(client);
    if (!p) return;
    p.deafened = flag(frame.deafened);
    p.muted = flag(frame.muted) || p.deafened;
    publish(p.room);
  });

  // Relayed only from a participant to a participant of the same room, to
  // the participation that `to` and `toGen` name.
  srv.frame('voice:signal', ({ client, frame }) => {
    const from = parts().get(client);
    const { data } = frame;
    if (!from || !data || typeof data !== 'object' || Array.isArray(data)) return;
    const to = inRoom(from.room).find((p) => p.userId === frame.to && p.gen === frame.toGen);
    if (!to || to === from || !live(to)) return;
    const out = { t: 'voice:signal', from: from.userId, fromGen: from.gen, data };
    if (!voice.relay(out, to)) return;
    srv.send(to.client, out);
  });

  srv.closeHooks.push((client) => {
    const p = parts().get(client);
    if (!p) return;
    const state = srv.state;
    p.timer = setTimeout(() => {
      if (srv.state !== state || parts().get(client) !== p) return;
      drop(p);
      publish(p.room);
    }, voice.grace);
    p.timer.unref?.();
  });
}
