// The demo: a seeded group with one simulated member, "camille", who stays
// online, holds the rooms' keys and passes them on to newcomers as a
// member's client would, has written a short history (a reply, a mention, a
// reaction, an edit) and answers when someone mentions her. The state is
// kept in a file, so a returning user keeps their login and sees the same
// keys after a restart.
import { randomBytes, webcrypto } from 'node:crypto';
import { startServer, emptyState } from './core.mjs';
import { applySeed, shareSeedKeys } from './fixture.mjs';
import { loadFile, debouncedSaver, saveFile } from './persist.mjs';
import { Bot, Q } from '../support/bot.mjs';

export const DEMO_MEMBER = 'camille';
const FORMAT = 1;
const subtle = webcrypto.subtle;

// Whether a text mentions `name` as "@name" (not inside a longer name).
export function mentions(text, name) {
  const re = /(?<![\p{L}\p{N}_.-])@([\p{L}\p{N}_.-]+)/gu;
  for (const m of String(text).matchAll(re)) {
    if (m[1].toLowerCase() === name.toLowerCase()) return true;
    // "@camille." at the end of a sentence
    if (m[1].toLowerCase().replace(/[.-]+$/, '') === name.toLowerCase()) return true;
  }
  return false;
}

async function newDemoIdentity() {
  const pair = await subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, true, ['deriveBits']);
  const publicKey = Q.b64(new Uint8Array(await subtle.exportKey('raw', pair.publicKey)));
  const pkcs8 = Buffer.from(await subtle.exportKey('pkcs8', pair.privateKey));
  return { publicKey, pkcs8 };
}
const importPriv = (pkcs8) => subtle.importKey('pkcs8', pkcs8, { name: 'ECDH', namedCurve: 'P-256' }, false, ['deriveBits']);

// Voice participations hold live sockets and timers and end with the
// server: a saved state keeps neither them nor the rosters made of them.
const withoutVoice = (state) => ({ ...state, voiceParts: undefined, voice: new Map() });

// Starts the demo server. `file` is where the state lives; `fresh` forgets it.
export async function startDemo({ port, host = '127.0.0.1', file, fresh = false, log = true }) {
  const saved = fresh ? null : loadFile(file);
  if (saved && saved.format !== FORMAT) throw Object.assign(new Error(`format ${saved.format} inconnu`), { demoState: true });
  const secret = saved ? saved.secret : randomBytes(32);
  const state = saved ? withoutVoice({ ...emptyState(), ...saved.state }) : undefined;
  const { srv, url } = await startServer({ port, host, log, secret, state });

  let me = saved?.bot;
  let fixture = null;
  if (!me) {
    fixture = await applySeed(srv, { random: true });
    const ident = await newDemoIdentity();
    const acc = srv.addAccount({ username: DEMO_MEMBER, color: 5, publicKey: ident.publicKey, privateKey: '' });
    await shareSeedKeys(srv, fixture, acc);
    me = { id: acc.id, token: srv.issueToken(acc.id), publicKey: ident.publicKey, pkcs8: ident.pkcs8 };
  }
  const snapshot = () => ({ format: FORMAT, secret, state: withoutVoice(srv.state), bot: me });
  const save = debouncedSaver(file, snapshot);
  srv.changeHooks.push(save);
  saveFile(file, snapshot());

  const bot = new Bot(url, { id: me.id, token: me.token, priv: await importPriv(me.pkcs8), publicKey: me.publicKey });
  const member = new DemoMember(srv, bot);
  bot.onFrame = (f) => member.onFrame(f);
  await bot.connect();
  if (fixture) await member.writeHistory(fixture);

  async function close() {
    save.flush();
    bot.close();
    await srv.close();
    saveFile(file, snapshot());
  }
  return { srv, url, bot, close, makeInvite: (options) => srv.makeInvite(options) };
}

class DemoMember {
  constructor(srv, bot) {
    this.srv = srv;
    this.bot = bot;
    this.channels = new Map();   // id -> ChannelRecord as this member knows it
    this.keysOf = new Map();     // user id -> public key already served
  }

  async onFrame(f) {
    try {
      if (f.t === 'ready') {
        this.channels = new Map(f.channels.map((c) => [c.id, c]));
        for (const u of f.users) this.keysOf.set(u.id, u.publicKey);
      } else if (f.t === 'channel') {
        this.channels.set(f.channel.id, { ...this.channels.get(f.channel.id), ...f.channel });
      } else if (f.t === 'channel:delete') {
        this.channels.delete(f.id);
      } else if (f.t === 'keys:current') {
        const ch = this.channels.get(f.channelId);
        if (ch) ch.keyId = f.keyId;
      } else if (f.t === 'user') {
        await this.onUser(this.bot.users.get(f.user.id));
      } else if (f.t === 'message' && f.message.userId !== this.bot.id) {
        // outside the frame chain: the answer waits for its own echo
        this.onMessage(f.message).catch((e) => console.error('demo member:', e.message));
      }
    } catch (e) {
      console.error('demo member:', e.message);
    }
  }

  mayRead(user, ch) {
    return !!user && !user.removed && !!user.publicKey && ch.kind !== 'voice' && (ch.kind !== 'dm' || ch.members.includes(user.id));
  }

  // A newcomer (or a member with a new identity) gets every key this member
  // holds of the rooms they may read, so that they read the history at once.
  async onUser(user) {
    if (!user || user.id === this.bot.id || user.removed || !user.publicKey) return;
    if (this.keysOf.get(user.id) === user.publicKey) return;
    this.keysOf.set(user.id, user.publicKey);
    const items = [];
    for (const name of this.bot.raw.keys()) {
      const [c, keyId] = name.split(':');
      const ch = this.channels.get(Number(c));
      if (ch && this.mayRead(user, ch)) items.push({ channelId: ch.id, keyId, userId: user.id });
    }
    for (let i = 0; i < items.length; i += 100) await this.bot.share(items.slice(i, i + 100));
  }

  async onMessage(message) {
    const payload = await this.bot.read(message);
    if (!payload || typeof payload.t !== 'string' || payload.e) return;
    if (!mentions(payload.t, DEMO_MEMBER)) return;
    const author = this.bot.users.get(message.userId);
    await this.say(message.channelId, `Bien reçu${author ? `, ${author.username}` : ''} ! Je regarde ça.`, { replyTo: message.id });
  }

  // The room's current key when this member holds it, else a new one sealed
  // for everyone who may read the room.
  async keyFor(channelId) {
    const ch = this.channels.get(channelId);
    if (!ch) throw new Error(`unknown room ${channelId}`);
    if (ch.keyId && this.bot.raw.has(`${channelId}:${ch.keyId}`)) return ch.keyId;
    const members = [...this.bot.users.values()].filter((u) => this.mayRead(u, ch));
    const keyId = await this.bot.newKey(channelId, members);
    ch.keyId = keyId;
    return keyId;
  }

  async say(channelId, text, { replyTo = null, mentionIds = [] } = {}) {
    return this.bot.say(channelId, await this.keyFor(channelId), text, { replyTo, mentionIds });
  }

  async writeHistory(fixture) {
    const general = fixture.rooms.general.id;
    const list = this.srv.state.messages.get(general);
    const byName = (n) => fixture.members[n].id;
    const welcome = list.find((m) => m.userId === byName('alice'));
    const question = list.find((m) => m.userId === byName('chloé'));
    await this.say(general, 'Jeudi me va ! Je ramène des gâteaux.', { replyTo: question.id });
    const reacted = this.bot.next('reactions');
    this.bot.send({ t: 'react', id: welcome.id, emoji: '👍' });
    await reacted;
    await this.say(general, '@bruno tu as vu le plan dans #projets ?', { mentionIds: [byName('bruno')] });
    const m = await this.say(general, 'Je passe vers 19 h.');
    const keyId = await this.keyFor(general);
    const edited = this.bot.next('message:edit');
    this.bot.send({ t: 'edit', id: m.id, enc: await this.bot.encrypt(general, keyId, { t: 'Je passe vers 19 h 30, finalement.', r: null, e: m.id }) });
    await edited;
  }
}
