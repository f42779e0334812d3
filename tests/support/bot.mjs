// A simulated member in Node: signs in to the test chat server over the
// real WebSocket and uses the project's own dist/crypto.js to open its
// envelopes, make and share room keys, encrypt messages and open what
// others (the browser) send, so tests can check payloads and bindings from
// outside the page.
import WebSocket from 'ws';
import * as Q from '../../dist/crypto.js';

export { Q };

export class Bot {
  // `account` as control.addUser gives it: { id, token, priv, publicKey }.
  constructor(url, account) {
    this.url = url;
    this.id = account.id;
    this.token = account.token;
    this.priv = account.priv;
    this.publicKey = account.publicKey;
    this.raw = new Map();     // "<room>:<key id>" -> raw key bytes
    this.frames = [];         // every frame received, in order
    this.waiters = [];
    this.ready = null;
    this.autoShare = true;    // answer keys:missing like a client does
    this.users = new Map();   // user id -> UserRecord, kept current by `user` frames
    this.onFrame = null;      // async fn(frame), called after each frame
  }

  async connect() {
    const ws = new WebSocket(`${this.url.replace(/^http/, 'ws')}/ws`, ['ostrel', `ostrel.${this.token}`]);
    this.ws = ws;
    let chain = Promise.resolve();
    ws.on('message', (data) => {
      const f = JSON.parse(String(data));
      chain = chain.then(() => this.#handle(f)).catch((e) => console.error('bot', e));
    });
    await this.next('ready');
    return this;
  }

  async #handle(f) {
    if (f.t === 'ready') {
      this.ready = f;
      this.users = new Map(f.users.map((u) => [u.id, u]));
      await this.open(f.keys.mine);
    } else if (f.t === 'user') {
      this.users.set(f.user.id, { ...this.users.get(f.user.id), ...f.user });
    } else if (f.t === 'keys') {
      await this.open(f.items);
    } else if (f.t === 'keys:missing' && this.autoShare) {
      await this.share(f.items);
    }
    this.frames.push(f);
    this.waiters = this.waiters.filter((w) => !w(f));
    if (this.onFrame) await this.onFrame(f);
  }

  // Resolves with the next frame (from now on) of that type matching `pred`.
  next(type, pred = () => true, timeout = 10000) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`bot ${this.id}: no ${type} frame`)), timeout);
      this.waiters.push((f) => {
        if (f.t !== type || !pred(f)) return false;
        clearTimeout(timer);
        resolve(f);
        return true;
      });
    });
  }

  send(frame) { this.ws.send(JSON.stringify(frame)); }
  close() { this.ws?.terminate(); }

  async open(items) {
    for (const it of items || []) {
      try {
        const raw = await Q.unwrapKeyRaw(it.wrapped, this.priv, { channelId: it.channelId, keyId: it.keyId, userId: this.id });
        if ((await Q.keyIdFor(raw)) === it.keyId) this.raw.set(`${it.channelId}:${it.keyId}`, raw);
      } catch { /* not for us */ }
    }
  }

  async share(items) {
    const out = [];
    for (const r of items || []) {
      const raw = this.raw.get(`${r.channelId}:${r.keyId}`);
      const u = this.users.get(r.userId) || this.ready.users.find((x) => x.id === r.userId);
      if (!raw || !u || !u.publicKey) continue;
      out.push({ ...r, wrapped: await Q.wrapKey(raw, u.publicKey, r) });
    }
    if (out.length) this.send({ t: 'keys:share', items: out });
  }

  // Makes a room key, seals it for the given members ({ id, publicKey }),
  // announces it and remembers it. Yields the key id.
  async newKey(channelId, members) {
    const raw = Q.newChannelKey();
    const keyId = await Q.keyIdFor(raw);
    const items = [];
    for (const m of members) items.push({ userId: m.id, wrapped: await Q.wrapKey(raw, m.publicKey, { channelId, keyId, userId: m.id }) });
    this.raw.set(`${channelId}:${keyId}`, raw);
    this.send({ t: 'keys:new', channelId, keyId, items });
    return keyId;
  }

  // An encrypted body for a payload, as `author` in `channelId`, under a key
  // this bot holds.
  async encrypt(channelId, keyId, payload, author = this.id) {
    const key = await Q.importKey(this.raw.get(`${channelId}:${keyId}`));
    return Q.encryptMessage(key, keyId, payload, { channelId, userId: author });
  }

  // Sends a message, with a file from `upload` when given; yields the
  // server's copy (the echo).
  async say(channelId, keyId, text, { replyTo = null, file = null, mentionIds = [] } = {}) {
    const nonce = `bot-${Math.random().toString(36).slice(2)}`;
    const echo = this.next('message', (f) => f.nonce === nonce);
    const payload = file ? { t: text, r: replyTo, f: file.f } : { t: text, r: replyTo };
    this.send({ t: 'send', channelId, enc: await this.encrypt(channelId, keyId, payload), mentions: { users: mentionIds, everyone: false }, replyTo, attachmentId: file ? file.id : null, nonce });
    return (await echo).message;
  }

  // Encrypts a file as a client does and uploads its ciphertext; yields the
  // server's id and the FileMeta that goes into the message.
  async upload(bytes, { name = 'fichier', mime = 'application/octet-stream', width = null, height = null } = {}) {
    const sealed = await Q.encryptFile(bytes);
    const res = await fetch(`${this.url}/api/upload`, {
      method: 'POST',
      headers: { authorization: `Bearer ${this.token}`, 'content-type': 'application/octet-stream', 'x-encrypted': '1' },
      body: sealed.data,
    });
    const body = await res.json().catch(() => ({}));
    if (res.status !== 200 || !body.attachment) throw new Error(`bot ${this.id}: upload refused (${res.status})`);
    const f = { k: sealed.k, iv: sealed.iv, n: name, m: mime, s: bytes.length };
    if (width && height) Object.assign(f, { w: width, h: height });
    return { id: body.attachment.id, f };
  }

  // Opens a body as the bot would: the payload, or null.
  async read(message, author = message.userId) {
    const raw = this.raw.get(`${message.channelId}:${message.enc.k}`);
    if (!raw) return null;
    try {
      return await Q.decryptMessage(await Q.importKey(raw), message.enc, { channelId: message.channelId, userId: author });
    } catch {
      return null;
    }
  }
}

// Adds an account with a fresh identity straight into the server (no
// password rounds) and connects a bot for it.
export async function addBot(server, username) {
  const pair = await globalThis.crypto.subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, false, ['deriveBits']);
  const publicKey = Q.b64(new Uint8Array(await globalThis.crypto.subtle.exportKey('raw', pair.publicKey)));
  const { srv } = server;
  const u = srv.addAccount({ username, publicKey, privateKey: 'bot' });
  return { id: u.id, token: srv.issueToken(u.id), priv: pair.privateKey, publicKey, username };
}
