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

export function applyTheme() {
  const mode = prefs.get('theme', 'auto');
  const root = document.documentElement;
  if (mode === 'auto') root.removeAttribute('data-theme');
  else root.setAttribute('data-theme', mode);
  updateThemeColor();
}

matchMedia('(prefers-color-scheme: dark)').addEventListener('change', updateThemeColor);
