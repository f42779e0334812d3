// @ts-check
// What exists only in the desktop program: links open in the default
// browser, starting with the session, the version, and updates. In a plain
// browser (no native bridge) none of it runs.
import { T } from '../../core/api.js';
import { PLATFORM_TEXTS } from '../../core/platform.js';
import { $ } from '../../ui/dom.js';
import { bindLinks } from './links.js';
import { showStartup, bindStartupBox } from './startup.js';
import { watchUpdates } from './updates.js';

// Runs once, before the client starts, signed in or not.
function setupDesktop() {
  if (!T) return;
  $('desktop-heading').textContent = PLATFORM_TEXTS.heading;
  $('autostart-label').textContent = PLATFORM_TEXTS.autostart;
  $('autostart-hint').textContent = PLATFORM_TEXTS.autostartHint;
  $('desktop-block').hidden = false;
  showStartup();
  bindStartupBox();
  watchUpdates();
}

/** @param {import('../../core/ctx.js').Ctx} ctx */
export function install(ctx) {
  bindLinks();
  ctx.events.on('start', setupDesktop);
}
