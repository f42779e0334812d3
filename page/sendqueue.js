// The send queue: outgoing messages are encrypted and sent one at a time,
// in the order they were queued; send failures and key refusals.
// (First cut: the exported names are final, the bodies are being filled in.)

export const MENTION_RE = /(?<![\p{L}\p{N}_.-])@([\p{L}\p{N}_.-]+)/gu;
export function queueSend(job) { void job; return Promise.resolve(); }
export async function encryptFor(c, payload) { void c; void payload; throw new Error('encryptFor not ready'); }
export function mentionsOf(text, c) { void text; void c; return { users: [], everyone: false }; }
export async function sendPending(p) { void p; }
export function retrySend(nonce) { void nonce; }
export function onError(m) { void m; }
