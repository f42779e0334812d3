// Test controls of the test chat server (test mode only): reset and seed,
// accounts and invitations, closing sockets, pushing frames, scripted
// failures of a path, and the log of every request and frame.
import { emptyState, MAX_UPLOAD_BYTES } from './core.mjs';
import { applySeed, identityFor, proofFor } from './fixture.mjs';

export function makeControl(srv) {
  const lookup = (who) => {
    if (typeof who === 'number') return srv.state.users.get(who) || null;
    return srv.userByName(who);
  };
  const must = (who) => {
    const u = lookup(who);
    if (!u) throw new Error(`no such user: ${who}`);
    return u;
  };

  const control = {
    srv,
    fixture: null,
    get state() { return srv.state; },
    get log() { return srv.testLog; },

    // Forgets everything: accounts, rooms, tokens, sockets, failures, log.
    reset() {
      for (const c of srv.sockets) c.ws.terminate();
      srv.sockets.clear();
      srv.state = emptyState();
      srv.failures.clear();
      srv.heldFrames.clear();
      srv.testLog.length = 0;
      srv.settings.autoReady = true;
      srv.settings.maxUploadBytes = MAX_UPLOAD_BYTES;
      srv.settings.uploadRate = 0;
      control.fixture = null;
    },
    async seed(options = {}) {
      control.fixture = await applySeed(srv, options);
      return control.fixture;
    },
    invite() { return srv.makeInvite(); },

    // Adds an account. With a password it gets a real sealed identity;
    // `legacy` makes an account from before encryption (no salt, no keys).
    async addUser({ username, password, admin = false, legacy = false, color }) {
      if (legacy) {
        const u = srv.addAccount({ username, isAdmin: admin, color });
        return { id: u.id, user: u, token: srv.issueToken(u.id) };
      }
      const ident = await identityFor(password);
      const u = srv.addAccount({
        username, isAdmin: admin, color, salt: ident.salt, auth: ident.auth,
        publicKey: ident.publicKey, privateKey: ident.privateKey,
      });
      return { id: u.id, user: u, token: srv.issueToken(u.id), priv: ident.priv, publicKey: ident.publicKey };
    },
    user(who) { return lookup(who); },
    token(who) { return srv.issueToken(must(who).id); },

    // What an administrator's reset does: a provisional password, no sealed
    // key, no envelopes, and every login of the member ended.
    async setProvisional(who, password) {
      const u = must(who);
      const p = await proofFor(password);
      u.salt = p.salt;
      u.authHash = srv.proofHash(p.auth);
      u.publicKey = null;
      u.privateKey = '';
      u.provisional = true;
      srv.dropEnvelopesOf(u.id);
      srv.revokeTokens(u.id);
      srv.closeUser(u.id, 4001);
    },

    clients(who) { return srv.clientsOf(must(who).id); },
    closeUser(who, code) { srv.closeUser(must(who).id, code); },
    revokeTokens(who) { srv.revokeTokens(must(who).id); },

    // Sends frames to every socket of a member (or 'all') in one tick.
    // Strings go out as they are (to send text that is not JSON).
    push(who, frames) {
      const list = Array.isArray(frames) ? frames : [frames];
      const targets = who === 'all' ? [...srv.sockets] : srv.clientsOf(must(who).id);
      for (const c of targets) {
        for (const f of list) {
          if (typeof f === 'string') srv.sendRaw(c, f);
          else srv.send(c, f);
        }
      }
      return targets.length;
    },
    // While held, sockets open without their `ready` frame until
    // sendReady is called.
    holdReady(on = true) { srv.settings.autoReady = !on; },
    sendReady(who) {
      const list = srv.clientsOf(must(who).id).filter((c) => !c.ready);
      for (const c of list) srv.sendReady(c);
      return list.length;
    },

    // Scripted failures of a path ("/api/me", "/ws", ...):
    // { status, body } answers with that status and JSON body;
    // { status, raw } with that text (not JSON); { hang: true } never
    // answers; { refuse: true } drops the connection; { delay: ms } waits
    // first, { until: promise } until the promise settles (alone: then
    // answers normally). `times` limits how often.
    fail(path, spec, { times } = {}) { srv.failures.set(path, { spec, times }); },
    clearFailure(path) { if (path) srv.failures.delete(path); else srv.failures.clear(); },
    releaseHanging() {
      for (const res of srv.hanging) { try { res.destroy(); } catch { /* gone */ } }
      srv.hanging.clear();
    },

    // Attachments: the largest upload accepted (also sent as maxUploadBytes
    // in later ready frames), reading uploads slowly (bytes a second, 0 for
    // full speed, so that progress can be watched), and the stored uploads.
    // Failures of "/api/upload" or "/uploads/<id>" go through fail().
    uploadLimit(bytes) { srv.settings.maxUploadBytes = bytes; },
    throttleUploads(bytesPerSecond) { srv.settings.uploadRate = bytesPerSecond; },
    uploads() { return [...srv.state.uploads].map(([id, u]) => ({ id, owner: u.owner, size: u.bytes.length, bytes: u.bytes })); },

    // Frames of this type from any client are logged but wait, unhandled,
    // until released (in arrival order): e.g. "send" holds every echo.
    holdFrames(type) { if (!srv.heldFrames.has(type)) srv.heldFrames.set(type, []); },
    // Frames held of this type are forgotten, never handled.
    dropFrames(type) {
      const list = srv.heldFrames.get(type) || [];
      srv.heldFrames.delete(type);
      return list.length;
    },
    releaseFrames(type) {
      const list = srv.heldFrames.get(type) || [];
      srv.heldFrames.delete(type);
      for (const run of list) run();
      return list.length;
    },

    clearLog() { srv.testLog.length = 0; },
    requests(path) { return srv.testLog.filter((e) => e.kind === 'http' && (!path || e.path === path)); },
    framesIn(type, who) {
      const id = who === undefined ? undefined : must(who).id;
      return srv.testLog.filter((e) => e.kind === 'in' && (!type || e.frame.t === type) && (id === undefined || e.userId === id)).map((e) => e.frame);
    },
    framesOut(type, who) {
      const id = who === undefined ? undefined : must(who).id;
      return srv.testLog.filter((e) => e.kind === 'out' && e.frame && (!type || e.frame.t === type) && (id === undefined || e.userId === id)).map((e) => e.frame);
    },
    // Resolves once the predicate over the log holds (polls every 20 ms).
    async waitFor(pred, { timeout = 10000, what = 'condition' } = {}) {
      const end = Date.now() + timeout;
      for (;;) {
        const v = pred(srv.testLog);
        if (v) return v;
        if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
        await new Promise((r) => setTimeout(r, 20));
      }
    },
  };
  return control;
}
