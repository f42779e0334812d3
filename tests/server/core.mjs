// The test chat server: an in-memory stand-in for the real chat server,
// speaking what the client expects of it (JSON under /api/, bearer tokens,
// the /ws WebSocket with the "ostrel" subprotocol and JSON frames typed by
// `t`). In test mode it also offers controls for the tests (see control.mjs).
//
// Extension modules (listed in modules.mjs) add routes and frame handlers
// through srv.route() and srv.frame(), and fields of the `ready` frame
// through srv.onReady().
import { createServer } from 'node:http';
import { createHash, createHmac, randomBytes, timingSafeEqual } from 'node:crypto';
import { WebSocketServer } from 'ws';
import { MODULES } from './modules.mjs';
import { makeControl } from './control.mjs';

export const APP_NAME = 'Ostrel';
export const MAX_UPLOAD_BYTES = 10 * 1024 * 1024;
export const INVITE_TTL_MS = 7 * 24 * 3600 * 1000;
const MAX_JSON_BYTES = 4 * 1024 * 1024;

// Origins allowed to call the API from a page: the shells' own (the Linux
// program's scheme, the Windows program's https origin in WebView2) and
// any page served from the loopback host (tests serve the page from another
// port than the chat server).
const SHELL_ORIGINS = new Set(['ostrel://localhost', 'https://ostrel.localhost']);
export function originAllowed(origin) {
  if (!origin) return false;
  if (SHELL_ORIGINS.has(origin)) return true;
  try {
    const u = new URL(origin);
    return (u.protocol === 'http:' || u.protocol === 'https:')
      && (u.hostname === '127.0.0.1' || u.hostname === 'localhost' || u.hostname === '[::1]');
  } catch {
    return false;
  }
}

export class HttpError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

export const b64u = (buf) => Buffer.from(buf).toString('base64url');
export const newToken = () => b64u(randomBytes(32));
const sha256 = (text) => createHash('sha256').update(String(text)).digest();

// Fields that carry secrets (login proofs, tokens) never reach the test log.
const SECRET_FIELDS = new Set(['auth', 'current', 'next', 'token']);
export function redact(value) {
  if (Array.isArray(value)) return value.map(redact);
  if (value && typeof value === 'object') {
    const out = {};
    for (const [k, v] of Object.entries(value)) out[k] = SECRET_FIELDS.has(k) ? '[redacted]' : redact(v);
    return out;
  }
  return value;
}

// User names are compared as the client sends them (NFC, trimmed), ignoring
// case, so that two members cannot pick names that differ only in case.
export const nameKey = (name) => String(name).normalize('NFC').trim().toLowerCase();

export function emptyState() {
  return {
    nextId: 1,
    users: new Map(),      // id -> account
    names: new Map(),      // nameKey -> id
    tokens: new Map(),     // token -> { userId }
    invites: new Map(),    // code -> { expires, used, admin }
    channels: new Map(),   // id -> channel (server's own record)
    messages: new Map(),   // channel id -> [MessageRecord], oldest first
    envelopes: new Map(),  // `${channelId}:${keyId}:${userId}` -> wrapped
    reads: new Map(),      // user id -> Map(channel id -> message id)
    mentions: new Map(),   // user id -> Map(channel id -> count)
    voice: new Map(),      // voice channel id -> [VoiceMember]
    uploads: new Map(),    // attachment id -> { owner, bytes, createdAt }
  };
}

export async function startServer(options = {}) {
  const {
    test = false, host = '127.0.0.1', port = 0, log: logToConsole = false,
    secret = randomBytes(32), state = emptyState(),
  } = options;

  const routes = new Map();
  const frames = new Map();
  const readyHooks = [];
  const sockets = new Set();
  const testLog = [];
  const failures = new Map();   // path -> { spec, times }
  const settings = { autoReady: true, inviteBase: null, maxUploadBytes: MAX_UPLOAD_BYTES, uploadRate: 0 };

  const srv = {
    test,
    state,
    settings,
    sockets,
    HttpError,
    // A path ending in "*" matches every path that begins with what comes
    // before it. `raw` routes get the body as bytes (never parsed as JSON),
    // up to `limit()` bytes.
    route(method, path, handler, { auth = true, raw = false, limit = null, tooLarge } = {}) {
      routes.set(`${method} ${path}`, { handler, auth, raw, limit, tooLarge, prefix: path.endsWith('*') ? path.slice(0, -1) : null });
    },
    frame(type, handler) { frames.set(type, handler); },
    onReady(hook) { readyHooks.push(hook); },
    log(entry) { if (test) testLog.push({ at: Date.now(), ...entry }); },
    testLog,
    failures,

    newId() { return srv.state.nextId++; },
    // Called after every request or frame that may have changed the state
    // (the demo saves its state then).
    touched() { for (const hook of srv.changeHooks) hook(); },
    changeHooks: [],

    // --- accounts ---------------------------------------------------------
    proofHash(proof) { return createHmac('sha256', secret).update(String(proof)).digest(); },
    proofMatches(account, proof) {
      if (!account || !account.authHash || typeof proof !== 'string' || !proof) return false;
      return timingSafeEqual(srv.proofHash(proof), account.authHash);
    },
    // A salt for names without an account: stable, and not telling whether
    // the name exists.
    decoySalt(name) {
      return b64u(createHmac('sha256', secret).update(`salt:${nameKey(name)}`).digest().subarray(0, 16));
    },
    userByName(name) {
      const id = srv.state.names.get(nameKey(name));
      return id === undefined ? null : srv.state.users.get(id);
    },
    addAccount({ username, color, isAdmin = false, salt = '', auth = null, publicKey = null, privateKey = '' }) {
      const id = srv.newId();
      const account = {
        id, username, color: color ?? (id % 8), isAdmin, removed: false,
        salt, authHash: auth ? srv.proofHash(auth) : null, publicKey, privateKey,
      };
      srv.state.users.set(id, account);
      srv.state.names.set(nameKey(username), id);
      return account;
    },
    issueToken(userId) {
      const token = newToken();
      srv.state.tokens.set(token, { userId });
      return token;
    },
    revokeTokens(userId, keep = null) {
      for (const [t, rec] of srv.state.tokens) if (rec.userId === userId && t !== keep) srv.state.tokens.delete(t);
    },
    userForToken(token) {
      const rec = typeof token === 'string' ? srv.state.tokens.get(token) : undefined;
      if (!rec) return null;
      const u = srv.state.users.get(rec.userId);
      return u && !u.removed ? u : null;
    },
    online(userId) {
      for (const c of sockets) if (c.userId === userId && c.ready) return true;
      return false;
    },
    publicUser(u) {
      return {
        id: u.id, username: u.username, color: u.color, isAdmin: !!u.isAdmin,
        online: srv.online(u.id), removed: !!u.removed, publicKey: u.publicKey || null,
      };
    },

    // --- rooms, messages and envelopes ------------------------------------
    addChannel({ kind = 'text', name = '', topic = '', members = [] }) {
      const id = srv.newId();
      const ch = { id, kind, name, topic, members: kind === 'dm' ? members.slice(0, 2) : [], keyId: null };
      srv.state.channels.set(id, ch);
      srv.state.messages.set(id, []);
      return ch;
    },
    canSee(userId, ch) {
      return !!ch && (ch.kind !== 'dm' || ch.members.includes(userId));
    },
    visibleChannels(userId) {
      return [...srv.state.channels.values()].filter((c) => srv.canSee(userId, c));
    },
    publicChannel(ch) {
      const list = srv.state.messages.get(ch.id) || [];
      return {
        id: ch.id, kind: ch.kind, name: ch.name, topic: ch.topic, members: ch.members.slice(),
        // a deletion does not lower it: a room whose newest message was
        // deleted unread stays unread until it is read
        lastMessageId: Math.max(ch.lastId || 0, list.length ? list[list.length - 1].id : 0), keyId: ch.keyId,
      };
    },
    addMessage(record) {
      const m = { id: srv.newId(), createdAt: Date.now(), reactions: [], ...record };
      srv.state.messages.get(m.channelId).push(m);
      const ch = srv.state.channels.get(m.channelId);
      if (ch) ch.lastId = Math.max(ch.lastId || 0, m.id);
      return m;
    },
    putEnvelope(channelId, keyId, userId, wrapped) {
      srv.state.envelopes.set(`${channelId}:${keyId}:${userId}`, wrapped);
    },
    envelopesOf(userId) {
      const out = [];
      for (const [name, wrapped] of srv.state.envelopes) {
        const [c, k, u] = name.split(':');
        if (Number(u) === userId) out.push({ channelId: Number(c), keyId: k, wrapped });
      }
      return out;
    },
    dropEnvelopesOf(userId) {
      for (const name of [...srv.state.envelopes.keys()]) if (Number(name.split(':')[2]) === userId) srv.state.envelopes.delete(name);
    },
    // Keys that other entitled members hold and this member lacks, for the
    // current key of every room the member can see.
    missingFor(userId) {
      const out = [];
      for (const ch of srv.visibleChannels(userId)) {
        if (!ch.keyId || ch.kind === 'voice') continue;
        const mine = srv.state.envelopes.has(`${ch.id}:${ch.keyId}:${userId}`);
        if (!mine) continue;
        for (const u of srv.state.users.values()) {
          if (u.id === userId || u.removed || !u.publicKey || !srv.canSee(u.id, ch)) continue;
          if (!srv.state.envelopes.has(`${ch.id}:${ch.keyId}:${u.id}`)) out.push({ channelId: ch.id, keyId: ch.keyId, userId: u.id });
        }
      }
      return out;
    },

    // --- the live link ------------------------------------------------------
    send(client, frame) {
      if (client.ws.readyState !== 1) return false;
      client.ws.send(JSON.stringify(frame));
      srv.log({ kind: 'out', userId: client.userId, frame: redact(frame) });
      return true;
    },
    sendRaw(client, text) {
      if (client.ws.readyState !== 1) return false;
      client.ws.send(text);
      srv.log({ kind: 'out', userId: client.userId, raw: text });
      return true;
    },
    clientsOf(userId) { return [...sockets].filter((c) => c.userId === userId); },
    sendTo(userId, frame) { for (const c of srv.clientsOf(userId)) if (c.ready) srv.send(c, frame); },
    broadcast(frame, filter = () => true) {
      for (const c of sockets) if (c.ready && filter(c.userId)) srv.send(c, frame);
    },
    closeUser(userId, code, { except = null } = {}) {
      for (const c of srv.clientsOf(userId)) if (c !== except && c.token !== except) c.ws.close(code);
    },
    closeToken(token, code) {
      for (const c of sockets) if (c.token === token) c.ws.close(code);
    },
    readyFor(userId) {
      const u = srv.state.users.get(userId);
      const reads = Object.fromEntries(srv.state.reads.get(userId) || []);
      const mentions = Object.fromEntries(srv.state.mentions.get(userId) || []);
      const frame = {
        t: 'ready',
        me: srv.publicUser(u),
        appName: APP_NAME,
        maxUploadBytes: settings.maxUploadBytes,
        users: [...srv.state.users.values()].map(srv.publicUser),
        channels: srv.visibleChannels(userId).map(srv.publicChannel),
        reads, mentions,
        pushKey: '',
        keys: { mine: srv.envelopesOf(userId), missing: srv.missingFor(userId) },
      };
      const voice = {};
      for (const [id, members] of srv.state.voice) if (members.length) voice[id] = members;
      if (Object.keys(voice).length) frame.voice = voice;
      for (const hook of readyHooks) hook(userId, frame);
      return frame;
    },
    sendReady(client) {
      const wasOnline = srv.online(client.userId);
      client.ready = true;
      srv.send(client, srv.readyFor(client.userId));
      if (!wasOnline) srv.broadcast({ t: 'presence', userId: client.userId, online: true }, (id) => id !== client.userId);
    },
    inviteUrl(code) { return `${settings.inviteBase || srv.url}/?invite=${code}`; },
    // `admin`: the account registered with it is an administrator (the
    // demo's own invitation; administrators' invitations make members).
    makeInvite({ admin = false } = {}) {
      const code = b64u(randomBytes(18));
      srv.state.invites.set(code, { expires: Date.now() + INVITE_TTL_MS, used: false, admin: !!admin });
      return { code, url: srv.inviteUrl(code) };
    },
    inviteUsable(code) {
      const inv = typeof code === 'string' ? srv.state.invites.get(code) : undefined;
      return !!inv && !inv.used && inv.expires > Date.now();
    },
  };

  // --- HTTP -----------------------------------------------------------------
  function corsHeaders(req) {
    const origin = req.headers.origin;
    if (!originAllowed(origin)) return {};
    return {
      'access-control-allow-origin': origin,
      'access-control-allow-methods': 'GET, POST',
      'access-control-allow-headers': 'authorization, content-type, x-encrypted',
      'access-control-max-age': '600',
      vary: 'origin',
    };
  }

  function reply(res, req, status, obj, extra = {}) {
    const body = typeof obj === 'string' ? obj : JSON.stringify(obj);
    res.writeHead(status, {
      'content-type': typeof obj === 'string' ? 'text/plain; charset=utf-8' : 'application/json; charset=utf-8',
      'cache-control': 'no-store',
      ...corsHeaders(req), ...extra,
    });
    res.end(body);
  }

  // Reads the body up to `limit` bytes. A larger body is drained (so the
  // sender reads the refusal instead of a reset connection) and refused
  // with 413 and `tooLarge`; far beyond the limit the connection is cut.
  // `rate` (bytes a second, 0 for no limit) slows the reading down.
  function readBody(req, limit = MAX_JSON_BYTES, tooLarge = 'Requête trop volumineuse.', rate = 0) {
    return new Promise((resolve, reject) => {
      const chunks = [];
      let size = 0;
      const declared = Number(req.headers['content-length']);
      if (Number.isFinite(declared) && declared > 4 * limit + 65536) {
        reject(new HttpError(413, tooLarge));
        req.destroy();
        return;
      }
      req.on('data', (c) => {
        size += c.length;
        // test control: read uploads at this many bytes a second
        if (rate > 0) {
          req.pause();
          setTimeout(() => req.resume(), Math.ceil((c.length / rate) * 1000));
        }
        if (size > 4 * limit + 65536) { reject(new HttpError(413, tooLarge)); req.destroy(); return; }
        if (size <= limit) chunks.push(c);
      });
      req.on('end', () => (size > limit ? reject(new HttpError(413, tooLarge)) : resolve(Buffer.concat(chunks))));
      req.on('error', reject);
    });
  }

  function findRoute(method, path) {
    const exact = routes.get(`${method} ${path}`);
    if (exact) return exact;
    for (const [name, r] of routes) if (r.prefix !== null && name.startsWith(`${method} `) && path.startsWith(r.prefix)) return r;
    return null;
  }

  // Applies a scripted failure for this path, if any; true when the request
  // has been answered (or dropped) by it.
  async function scripted(path, req, res) {
    const rule = failures.get(path);
    if (!rule) return false;
    if (rule.times !== undefined) {
      if (rule.times <= 0) { failures.delete(path); return false; }
      rule.times -= 1;
    }
    const s = rule.spec;
    if (s.delay) await new Promise((r) => setTimeout(r, s.delay));
    if (s.until) await s.until;
    if (s.hang) { srv.hanging.add(res); return true; }
    if (s.refuse) { req.socket.destroy(); return true; }
    if (s.status === undefined) return false;
    if (!res) { return true; }
    if (s.raw !== undefined) reply(res, req, s.status, String(s.raw));
    else reply(res, req, s.status, s.body ?? {});
    return true;
  }
  srv.hanging = new Set();

  async function handle(req, res) {
    const url = new URL(req.url, 'http://x');
    const path = url.pathname;
    if (req.method === 'OPTIONS') {
      res.writeHead(204, corsHeaders(req));
      res.end();
      return;
    }
    const r = findRoute(req.method, path);
    let raw = Buffer.alloc(0);
    try {
      raw = r?.raw ? await readBody(req, r.limit(), r.tooLarge, settings.uploadRate) : await readBody(req);
    } catch (e) {
      if (e.status === 413 && r?.raw) srv.log({ kind: 'http', method: req.method, path, status: 413 });
      reply(res, req, e.status || 400, { error: e.message });
      return;
    }
    let body = {};
    let parsed = true;
    if (!r?.raw) {
      const text = raw.toString('utf8');
      if (text) {
        try { body = JSON.parse(text); } catch { parsed = false; }
      }
    }
    const authz = req.headers.authorization;
    srv.log({
      kind: 'http', method: req.method, path, query: Object.fromEntries(url.searchParams),
      authorization: authz === undefined ? null : (/^Bearer \S+$/.test(authz) ? 'Bearer' : 'malformed'),
      contentType: req.headers['content-type'] ?? null,
      hasBody: raw.length > 0,
      body: r?.raw ? `[${raw.length} bytes]` : (parsed ? redact(body) : '[not json]'),
    });
    if (await scripted(path, req, res)) return;
    if (!parsed || (body !== null && typeof body !== 'object') || Array.isArray(body) || body === null) {
      reply(res, req, 400, { error: 'Requête invalide.' });
      return;
    }
    if (!r) {
      reply(res, req, 404, { error: 'Introuvable.' });
      return;
    }
    let user = null;
    let token = null;
    if (authz && authz.startsWith('Bearer ')) token = authz.slice(7);
    if (r.auth) {
      user = srv.userForToken(token);
      if (!user) { reply(res, req, 401, { error: 'Session expirée. Reconnecte-toi.' }); return; }
    }
    try {
      if (req.method !== 'GET') setImmediate(srv.touched);
      const out = await r.handler({ srv, req, body, query: url.searchParams, user, token, raw, path });
      if (Buffer.isBuffer(out)) {
        res.writeHead(200, {
          'content-type': 'application/octet-stream', 'content-length': out.length,
          'cache-control': 'no-store', ...corsHeaders(req),
        });
        res.end(out);
      } else reply(res, req, 200, out ?? { ok: true });
    } catch (e) {
      if (e instanceof HttpError) reply(res, req, e.status, { error: e.message });
      else {
        if (logToConsole) console.error('server error on', req.method, path, e);
        reply(res, req, 500, { error: 'Erreur interne du serveur.' });
      }
    }
  }

  const http = createServer((req, res) => {
    handle(req, res).catch(() => { try { res.destroy(); } catch { /* gone */ } });
  });

  // --- WebSocket --------------------------------------------------------------
  const wss = new WebSocketServer({
    noServer: true,
    maxPayload: MAX_JSON_BYTES,
    handleProtocols: (protocols) => (protocols.has('ostrel') ? 'ostrel' : false),
  });

  http.on('upgrade', async (req, socket, head) => {
    const url = new URL(req.url, 'http://x');
    srv.log({ kind: 'upgrade', path: url.pathname });
    if (url.pathname !== '/ws') { socket.destroy(); return; }
    const rule = failures.get('/ws');
    if (rule && (rule.times === undefined || rule.times > 0)) {
      if (rule.times !== undefined) rule.times -= 1;
      if (rule.spec.delay) await new Promise((r) => setTimeout(r, rule.spec.delay));
      if (rule.spec.refuse || rule.spec.status || rule.spec.hang) {
        if (rule.spec.status) socket.end(`HTTP/1.1 ${rule.spec.status} Refused\r\nconnection: close\r\n\r\n`);
        else if (!rule.spec.hang) socket.destroy();
        return;
      }
    }
    wss.handleUpgrade(req, socket, head, (ws) => {
      const offered = String(req.headers['sec-websocket-protocol'] || '').split(',').map((s) => s.trim());
      const tokenProto = offered.find((p) => p.startsWith('ostrel.'));
      const token = tokenProto ? tokenProto.slice('ostrel.'.length) : null;
      const user = ws.protocol === 'ostrel' ? srv.userForToken(token) : null;
      if (!user) {
        srv.log({ kind: 'reject', code: 4001 });
        ws.close(4001, 'Session expirée');
        return;
      }
      const client = { ws, userId: user.id, token, ready: false };
      sockets.add(client);
      srv.log({ kind: 'open', userId: user.id });
      ws.on('message', (data, isBinary) => {
        if (isBinary) return;
        let frame;
        try { frame = JSON.parse(data.toString('utf8')); } catch { return; }
        if (!frame || typeof frame !== 'object' || typeof frame.t !== 'string') return;
        srv.log({ kind: 'in', userId: client.userId, frame: redact(frame) });
        if (!client.ready) return;
        const handler = frames.get(frame.t);
        if (!handler) return;
        const run = () => {
          const account = srv.state.users.get(client.userId);
          Promise.resolve()
            .then(() => handler({ srv, client, user: account, frame }))
            .finally(() => srv.touched())
            .catch((e) => {
              if (e instanceof HttpError) srv.send(client, { t: 'error', code: 'refused', message: e.message });
              else if (logToConsole) console.error('frame error', frame.t, e);
            });
        };
        // test control: frames of a held type wait until released
        const held = srv.heldFrames.get(frame.t);
        if (held) held.push(run);
        else run();
      });
      ws.on('close', (code) => {
        sockets.delete(client);
        srv.log({ kind: 'close', userId: client.userId, code });
        if (client.ready && !srv.online(client.userId)) {
          srv.broadcast({ t: 'presence', userId: client.userId, online: false });
        }
        for (const hook of srv.closeHooks) hook(client);
      });
      if (settings.autoReady) srv.sendReady(client);
    });
  });
  srv.closeHooks = [];
  srv.heldFrames = new Map();

  // Core frames: the on-screen report.
  srv.frame('active', ({ client, frame }) => { client.active = frame.on === true; });

  for (const install of MODULES) await install(srv);

  await new Promise((resolve, reject) => {
    http.once('error', reject);
    http.listen(port, host, () => { http.off('error', reject); resolve(); });
  });
  const addr = http.address();
  srv.url = `http://${host.includes(':') ? `[${host}]` : host}:${addr.port}`;
  srv.port = addr.port;

  async function close() {
    for (const c of sockets) c.ws.terminate();
    for (const res of srv.hanging) { try { res.destroy(); } catch { /* gone */ } }
    wss.close();
    http.closeAllConnections?.();
    await new Promise((r) => http.close(() => r()));
  }
  srv.close = close;

  const control = test ? makeControl(srv) : null;
  return { url: srv.url, port: srv.port, srv, control, close };
}
