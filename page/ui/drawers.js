// @ts-check
// The sidebar and members drawers of narrow windows, and the members column
// toggle of wide ones.
import { $, app, scrim, wide } from './dom.js';
import { prefs } from './prefs.js';

export function updateMembersToggle() {
  const shown = wide.matches ? !app.classList.contains('members-hidden') : app.classList.contains('members-open');
  $('toggle-members').setAttribute('aria-expanded', shown ? 'true' : 'false');
}

export function closeDrawers() {
  app.classList.remove('side-open', 'members-open');
  scrim.hidden = true;
  updateMembersToggle();
}

function openSide() {
  app.classList.add('side-open');
  scrim.hidden = false;
}

function toggleMembers() {
  if (wide.matches) {
    const hidden = app.classList.toggle('members-hidden');
    prefs.set('members', hidden ? '0' : '1');
  } else {
    app.classList.add('members-open');
    scrim.hidden = false;
  }
  updateMembersToggle();
}

$('open-side').addEventListener('click', openSide);
$('toggle-members').addEventListener('click', toggleMembers);
scrim.addEventListener('click', closeDrawers);
document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape' && !scrim.hidden) closeDrawers();
});
wide.addEventListener('change', () => {
  app.classList.remove('side-open', 'members-open');
  scrim.hidden = true;
  app.classList.toggle('members-hidden', wide.matches && prefs.get('members', '1') === '0');
  updateMembersToggle();
});

export { openSide };
