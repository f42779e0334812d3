// Encrypted attachments: the client uploads ciphertext only (the file
// encrypted on the device, its 16-byte tag at the end) and downloads it back
// with its bearer token. The limit is the `maxUploadBytes` of the ready frame
// and applies to the ciphertext, tag included.
import { randomBytes } from 'node:crypto';

const TAG_BYTES = 16;

export default function install(srv) {
  const { HttpError } = srv;
  if (!srv.state.uploads) srv.state.uploads = new Map();   // id -> { owner, bytes, createdAt }
  const uploads = () => {
    if (!srv.state.uploads) srv.state.uploads = new Map();
    return srv.state.uploads;
  };
  const limit = () => srv.settings.maxUploadBytes;

  srv.route('POST', '/api/upload', ({ req, raw, user }) => {
    if (req.headers['x-encrypted'] !== '1') throw new HttpError(400, 'Seuls les fichiers chiffrés sont acceptés.');
    if (raw.length < TAG_BYTES) throw new HttpError(400, 'Fichier chiffré invalide.');
    const id = randomBytes(16).toString('base64url');
    uploads().set(id, { owner: user.id, bytes: raw, createdAt: Date.now() });
    return { attachment: { id, size: raw.length } };
  }, { raw: true, limit, tooLarge: 'Ce fichier est trop lourd.' });

  // Downloads: the uploader, and members who can see a message carrying it.
  srv.route('GET', '/uploads/*', ({ path, user }) => {
    const id = path.slice('/uploads/'.length);
    const up = uploads().get(id);
    if (!up || !(up.owner === user.id || carriedInView(user.id, id))) throw new HttpError(404, 'Fichier introuvable.');
    return up.bytes;
  });

  function carriedInView(userId, id) {
    for (const [channelId, list] of srv.state.messages) {
      if (!srv.canSee(userId, srv.state.channels.get(channelId))) continue;
      if (list.some((m) => m.attachment && m.attachment.id === id)) return true;
    }
    return false;
  }

  // For the `send` frame: the attachment reference of an upload of this
  // member, or null when there is no such upload.
  srv.attachmentRef = (id, userId) => {
    const up = typeof id === 'string' ? uploads().get(id) : undefined;
    return up && up.owner === userId ? { id, size: up.bytes.length } : null;
  };
}
