// @ts-check
// The cache of decrypted attachments: attachment id to the promise of a
// local (blob:) address of the plaintext. Entries keep the order in which
// they were first stored (a lookup does not move one); past the limit the
// oldest goes, and its address is released once its promise has succeeded.
// The promise is stored before the download starts, so every element and
// click asking for one attachment shares one request.

export const CACHE_LIMIT = 80;

/**
 * @param {{ limit?: number, revoke?: (url: string) => void }} [options]
 */
export function createFileCache({ limit = CACHE_LIMIT, revoke = (url) => URL.revokeObjectURL(url) } = {}) {
  /** @type {Map<string, Promise<string>>} */
  const entries = new Map();

  // A failed promise holds no address: nothing to release.
  /** @param {Promise<string>} promise */
  const release = (promise) => {
    promise.then((url) => revoke(url), () => {});
  };

  /**
   * Stores the promise of a local address under an attachment id and
   * returns it.
   * @param {string} id
   * @param {Promise<string>} promise
   * @returns {Promise<string>}
   */
  function cacheFile(id, promise) {
    const before = entries.get(id);
    if (before && before !== promise) {
      // A new address for an id already held takes the old one's place,
      // which is released.
      release(before);
    }
    entries.set(id, promise);
    // The next display or download tries again, unless the entry was
    // replaced meanwhile.
    promise.catch(() => {
      if (entries.get(id) === promise) entries.delete(id);
    });
    while (entries.size > limit) {
      const [oldId, oldPromise] = entries.entries().next().value;
      entries.delete(oldId);
      release(oldPromise);
    }
    return promise;
  }

  return {
    cacheFile,
    /** @param {string} id */
    get: (id) => entries.get(id),
    /** @param {string} id */
    has: (id) => entries.has(id),
    get size() { return entries.size; },
    // Releases every address (those still on their way once they arrive)
    // and empties the cache.
    clear() {
      const all = [...entries.values()];
      entries.clear();
      for (const p of all) release(p);
    },
  };
}
