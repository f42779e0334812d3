// Accounts and logins: invitations, registration, login, the sealed
// identity, the provisional-password exchange, password change and logout.
import { nameKey } from './core.mjs';

const B64U = /^[A-Za-z0-9_-]*$/;
const isB64 = (v, min = 1, max = 4096) => typeof v === 'string' && v.length >= min && v.length <= max && B64U.test(v);

export default function install(srv) {
  const { HttpError } = srv;
  const bad = () => new HttpError(400, 'Requête invalide.');
  const refusedLogin = () => new HttpError(401, 'Pseudo ou mot de passe incorrect.');

  function checkIdentity(body) {
    if (!isB64(body.salt, 22, 22) || !isB64(body.publicKey, 87, 87) || !isB64(body.privateKey, 16, 1024)) throw bad();
  }

  function cleanName(name) {
    if (typeof name !== 'string') throw bad();
    const n = name.normalize('NFC').trim();
    const len = [...n].length;
    if (len < 2 || len > 24) throw new HttpError(400, 'Le pseudo doit faire de 2 à 24 caractères.');
    if (/[\p{Cc}\p{Cf}]/u.test(n)) throw new HttpError(400, 'Ce pseudo contient des caractères non autorisés.');
    if (nameKey(n) === 'tous') throw new HttpError(400, 'Ce pseudo est réservé.');
    return n;
  }

  // Tells everyone a member's record changed (a new public key).
  function announce(user) {
    srv.broadcast({ t: 'user', user: srv.publicUser(user) });
  }

  srv.route('GET', '/api/me', ({ user }) => ({ user: srv.publicUser(user) }));

  srv.route('GET', '/api/invite', ({ query }) => ({ valid: srv.inviteUsable(query.get('code')) }), { auth: false });

  srv.route('POST', '/api/prelogin', ({ body }) => {
    if (typeof body.username !== 'string') throw bad();
    const u = srv.userByName(body.username);
    // Unknown names (and removed members) get a stable salt of their own, so
    // the answer does not tell which names exist.
    if (!u || u.removed || !u.authHash) return { salt: srv.decoySalt(body.username) };
    return { salt: u.salt };
  }, { auth: false });

  srv.route('POST', '/api/login', ({ body }) => {
    if (typeof body.username !== 'string' || typeof body.auth !== 'string') throw bad();
    const u = srv.userByName(body.username);
    const ok = srv.proofMatches(u, body.auth);
    if (!ok || u.removed) throw refusedLogin();
    const token = srv.issueToken(u.id);
    return {
      token,
      user: srv.publicUser(u),
      identity: { publicKey: u.publicKey || '', privateKey: u.privateKey || '' },
    };
  }, { auth: false });

  srv.route('POST', '/api/register', ({ body }) => {
    if (typeof body.invite !== 'string' || !isB64(body.auth, 43, 43)) throw bad();
    if (!srv.inviteUsable(body.invite)) throw new HttpError(400, 'Ce lien d’invitation n’est plus valable.');
    const username = cleanName(body.username);
    checkIdentity(body);
    if (srv.userByName(username)) throw new HttpError(409, 'Ce pseudo est déjà pris.');
    const invite = srv.state.invites.get(body.invite);
    invite.used = true;
    const u = srv.addAccount({
      username, isAdmin: invite.admin === true, salt: body.salt, auth: body.auth, publicKey: body.publicKey, privateKey: body.privateKey,
    });
    srv.broadcast({ t: 'user', user: srv.publicUser(u) });
    for (const hook of srv.registerHooks) hook(u);
    return { token: srv.issueToken(u.id), user: srv.publicUser(u) };
  }, { auth: false });
  srv.registerHooks = [];

  srv.route('GET', '/api/keys/me', ({ user }) => ({
    salt: user.salt || '', publicKey: user.publicKey || '', privateKey: user.privateKey || '',
  }));

  // The member replaces a provisional password set by an administrator with
  // one of their own, together with a new identity.
  srv.route('POST', '/api/keys/identity', ({ body, user }) => {
    if (!user.provisional) throw new HttpError(409, 'Aucun mot de passe provisoire en attente.');
    if (!srv.proofMatches(user, body.auth)) throw new HttpError(403, 'Mot de passe provisoire incorrect.');
    if (!isB64(body.next, 43, 43)) throw bad();
    checkIdentity(body);
    user.salt = body.salt;
    user.authHash = srv.proofHash(body.next);
    user.publicKey = body.publicKey;
    user.privateKey = body.privateKey;
    user.provisional = false;
    announce(user);
    return { ok: true };
  });

  srv.route('POST', '/api/password', ({ body, user, token, srv: s }) => {
    if (!srv.proofMatches(user, body.current)) throw new HttpError(403, 'Mot de passe actuel incorrect.');
    if (!isB64(body.next, 43, 43)) throw bad();
    checkIdentity(body);
    const items = body.envelopes ?? [];
    if (!Array.isArray(items) || items.length > 10000) throw bad();
    for (const it of items) {
      if (!it || !Number.isInteger(it.channelId) || !isB64(it.keyId, 22, 22) || !isB64(it.wrapped, 100, 400)) throw bad();
      if (!s.canSee(user.id, s.state.channels.get(it.channelId))) throw bad();
    }
    user.salt = body.salt;
    user.authHash = srv.proofHash(body.next);
    user.publicKey = body.publicKey;
    user.privateKey = body.privateKey;
    srv.dropEnvelopesOf(user.id);
    for (const it of items) srv.putEnvelope(it.channelId, it.keyId, user.id, it.wrapped);
    // The other logins of the member end; this one stays.
    srv.revokeTokens(user.id, token);
    srv.closeUser(user.id, 4002, { except: token });
    announce(user);
    return { ok: true };
  });

  srv.route('POST', '/api/logout', ({ token, user }) => {
    srv.state.tokens.delete(token);
    // A socket opened with this token has no login behind it any more.
    setTimeout(() => srv.closeToken(token, 4001), 0);
    void user;
    return { ok: true };
  });

  srv.route('POST', '/api/invites', ({ user }) => {
    if (!user.isAdmin) throw new HttpError(403, 'Réservé aux admins.');
    return { url: srv.makeInvite().url };
  });
}
