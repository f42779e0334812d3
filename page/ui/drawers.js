// @ts-check
// The sidebar and members drawers of narrow windows, and the members column
// toggle of wide ones. An open drawer is modal: it takes the focus, what it
// covers is inert (so Tab goes round its controls alone: tab-cycle.js), and
// closing it gives the focus back to the button that opened it.
import { $, app, scrim, wide, phone } from './dom.js';
import { prefs } from './prefs.js';
import { focusables } from './focus.js';

/** @type {{ drawer: HTMLElement, button: HTMLElement } | null} the drawer open now */
let open = null;

export function updateMembersToggle() {
  const shown = wide.matches ? !app.classList.contains('members-hidden') : app.classList.contains('members-open');
  $('toggle-members').setAttribute('aria-expanded', shown ? 'true' : 'false');
}

/**
 * @param {HTMLElement} drawer
 * @param {HTMLElement} button
 */
function openDrawer(drawer, button) {
  if (open && open.drawer !== drawer) closeDrawers();
  app.classList.add(drawer.id === 'side' ? 'side-open' : 'members-open');
  scrim.hidden = false;
  for (const el of app.children) if (el !== drawer && el !== scrim) /** @type {HTMLElement} */ (el).inert = true;
  open = { drawer, button };
  for (const b of sideButtons()) b.setAttribute('aria-expanded', drawer.id === 'side' ? 'true' : 'false');
  updateMembersToggle();
  const first = focusables(drawer)[0];
  if (first) first.focus();
}

// The buttons that open the sidebar drawer: the three-bar button, and the
// voice pill while a voice room is joined.
const sideButtons = () => [$('open-side'), $('voice-pill')];

export function closeDrawers() {
  const was = open;
  app.classList.remove('side-open', 'members-open');
  scrim.hidden = true;
  for (const el of app.children) /** @type {HTMLElement} */ (el).inert = false;
  open = null;
  for (const b of sideButtons()) b.setAttribute('aria-expanded', 'false');
  updateMembersToggle();
  // The focus goes back to the opener when it was in the drawer (or was
  // lost); a choice made in the drawer may then move it on (the composer).
  if (was) {
    const active = document.activeElement;
    if (!active || active === document.body || was.drawer.contains(active)) was.button.focus({ preventScroll: true });
  }
}

/** @param {HTMLElement} [button] the button that opens it (the three-bar button by default) */
function openSide(button = $('open-side')) {
  openDrawer($('side'), button);
}

function toggleMembers() {
  if (wide.matches) {
    const hidden = app.classList.toggle('members-hidden');
    prefs.set('members', hidden ? '0' : '1');
    updateMembersToggle();
  } else {
    openDrawer($('members'), $('toggle-members'));
  }
}

// Escape closes the drawer. Keys meant for a dialog or a pop-over opened
// from the drawer are theirs.
/** @param {KeyboardEvent} e */
function onKey(e) {
  if (e.target instanceof Element && e.target.closest('dialog, [popover]')) return;
  if (e.key === 'Escape' && !scrim.hidden) closeDrawers();
}

$('open-side').addEventListener('click', () => openSide());
$('toggle-members').addEventListener('click', toggleMembers);
scrim.addEventListener('click', closeDrawers);
document.addEventListener('keydown', onKey);
wide.addEventListener('change', () => {
  closeDrawers();
  app.classList.toggle('members-hidden', wide.matches && prefs.get('members', '1') === '0');
  updateMembersToggle();
});
// Widened past the phone layout, the sidebar is a column again: its drawer
// (and the scrim over the page) goes.
phone.addEventListener('change', () => {
  if (!phone.matches && open && open.drawer.id === 'side') closeDrawers();
});

export { openSide };
