// Room keys: receiving and checking envelopes, sharing them with entitled
// members, the sending key of each room and its rotation.
// (First cut: the exported names are final, the bodies are being filled in.)

export function keyName(channelId, keyId) { return `${channelId}:${keyId}`; }
export async function addKeys(items, opts = {}) { void items; void opts; }
export function flushBadKeys() {}
export function entitled(userId, channelId) { void userId; void channelId; return false; }
export async function shareKeys(items) { void items; }
export function saveDirectory() {}
export async function channelKey(c) { void c; throw new Error('channelKey not ready'); }
export function onKeyCurrent(channelId, keyId) { void channelId; void keyId; }
export function onKeyRotate(ids) { void ids; }
export async function unlockChannel(channelId) { void channelId; }
export function mergeChannel(known, incoming) { return known ? { ...known, ...incoming } : incoming; }
