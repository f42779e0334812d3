// @ts-check
// The name a room key goes by in memory and in the key vault.

/**
 * @param {number} channelId
 * @param {string} keyId
 */
export function keyName(channelId, keyId) {
  return `${channelId}:${keyId}`;
}
