// @ts-check
// Preferences kept in local storage under "ostrel.<name>". They are only a
// comfort: a storage that cannot be read gives the default, one that cannot
// be written loses the change.

const PREFIX = 'ostrel.';

export const prefs = {
  get(name, fallback) {
    try {
      const v = localStorage.getItem(PREFIX + name);
      return v === null ? fallback : v;
    } catch {
      return fallback;
    }
  },
  set(name, value) {
    try {
      localStorage.setItem(PREFIX + name, String(value));
    } catch {
      // storage unavailable or full
    }
  },
};

// A nonce for the user's own pending messages.
export function uid() {
  let frac = Math.random();
  try {
    const a = new Uint32Array(2);
    crypto.getRandomValues(a);
    frac = (a[0] * 2 ** 21 + (a[1] >>> 11)) / 2 ** 53;
  } catch {
    // Math.random() is enough for uniqueness among pending messages
  }
  return frac.toString(36).slice(2) + Date.now().toString(36);
}
