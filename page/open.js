// Opening incoming messages: decryption and the checks of what the server
// says about a message (room, author, reply, edit, replays).
// (First cut: the exported names are final, the bodies are being filled in.)

export function str(v, max = 300) { return typeof v === 'string' ? v.slice(0, max) : ''; }
export function dim(v) { return Number.isInteger(v) && v >= 1 && v <= 20000 ? v : null; }
export async function decryptOrNull(channelId, userId, enc) { void channelId; void userId; void enc; return null; }
export async function openMessage(m) { return m; }
export function markReplays(list) { void list; }
