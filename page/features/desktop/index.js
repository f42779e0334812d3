// @ts-check
// What exists only in the desktop program: links open in the default
// browser, starting with the session, the version, and updates. In a plain
// browser (no native bridge) none of it runs.
import { T } from '../../core/api.js';
import { PLATFORM_TEXTS } from '../../core/platform.js';
import { $ } from '../../ui/dom.js';
import { bindLinks } from './links.js';
import { showStartup, bindStartupBox, refreshStartup } from './startup.js';
import { watchUpdates } from './updates.js';

// The block's heading, the checkbox's label and the hint before the
// version say what this desktop calls them.
/** @param {HTMLElement} block */
function nameDesktop(block) {
  const heading = block.querySelector('h3');
  const label = $('autostart').nextElementSibling;
  const hint = $('app-version').previousSibling;
  if (heading) heading.textContent = PLATFORM_TEXTS.heading;
  if (label) label.textContent = PLATFORM_TEXTS.autostart;
  if (hint && hint.nodeType === Node.TEXT_NODE) hint.textContent = PLATFORM_TEXTS.autostartHint + ' ';
}

// Runs once, before the client starts, signed in or not.
function setupDesktop() {
  if (!T) return;
  const block = $('desktop-block');
  nameDesktop(block);
  block.hidden = false;
  showStartup();
  bindStartupBox();
  watchUpdates();
}

/** @param {import('../../core/ctx.js').Ctx} ctx */
export function install(ctx) {
  bindLinks();
  ctx.events.on('start', setupDesktop);
  if (T) ctx.events.on('settings:open', refreshStartup);
}
