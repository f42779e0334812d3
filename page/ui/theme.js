// @ts-check
// Light, dark or automatic theme, and the window colour hint that follows
// the page background.
import { prefs } from './prefs.js';

const DEFAULT_BG = '#fcfcfd';

export function updateThemeColor() {
  const meta = document.querySelector('meta[name="theme-color"]');
  if (!meta) return;
  const bg = getComputedStyle(document.documentElement).getPropertyValue('--bg').trim();
  meta.setAttribute('content', bg || DEFAULT_BG);
}

export const THEMES = ['auto', 'dark', 'light'];

// The stored theme, or "auto" when none (or an unknown one) is stored.
export function storedTheme() {
  const mode = prefs.get('theme', 'auto');
  return THEMES.includes(mode) ? mode : 'auto';
}

// Applies `mode`, by default the stored one. A mode just chosen is passed
// in, so a storage that refused it does not keep the old theme on screen.
/** @param {string} [mode] */
export function applyTheme(mode = storedTheme()) {
  const root = document.documentElement;
  if (mode === 'auto') root.removeAttribute('data-theme');
  else root.setAttribute('data-theme', mode);
  updateThemeColor();
}

matchMedia('(prefers-color-scheme: dark)').addEventListener('change', updateThemeColor);
