// @ts-check
// The open room's message list kept in step with its messages. Rows are
// kept by message (a separator by the message it stands before) with the
// values they were drawn from, so that an older page, a new message, a
// deletion, an edit, a reaction or an opened message builds only the rows
// whose plan changed: its own and, where grouping or separators depend on
// it, its neighbours'. The list is always what drawing every row afresh
// would give. A few rooms keep their rows once left, so that coming back
// reuses them; a long room comes back from the bottom up (and so does a
// room drawn all afresh while the view rests at the bottom): its newest
// rows at once, the rest in short steps, one a frame, that leave scrolling
// free.
import { C } from './hub.js';
import { S, pendingFor } from '../../core/state.js';
import { list, scroller, coarse } from '../../ui/dom.js';
import { sameDay, dayLabel } from '../../ui/format.js';
import { planMessages, floorIndex } from '../../ui/message-plan.js';
import { syncKeyed } from '../../ui/keyed-list.js';
import { keepingListFocus } from './list-focus.js';

// Rooms whose rows are kept once left, besides the open one.
const KEEP_ROOMS = 4;
// Messages drawn at once when a loaded room is opened: more than a screen
// and the margin above it that the engine lays out ahead.
const FIRST_MESSAGES = 30;
// Each later step aims at about this much work (rows built, put in and
// laid out), in ms; its number of messages follows what the last step took,
// starting from STEP_FIRST for each room.
const STEP_MS = 10;
const STEP_FIRST = 30;
const STEP_MIN = 20;
const STEP_MAX = 200;
const STEP_WAIT_MS = 100;
// A room being left takes down first, in a turn of its own, the chunks of
// rows above the view when there are at least this many: taking a thousand
// rows down costs WebKit 20 to 30 ms, which would otherwise add to the
// drawing of the room being opened, at the next frame.
const SHED_CHUNKS = 4;
// Rows are held in chunks of about this many: a change lays out its chunk
// and the list of chunks, not every row.
const CHUNK_ROWS = 48;

/**
 * The rows drawn for one room's box. `floor`: while a room comes back in
 * steps, the id of the oldest message drawn so far (null: all are drawn).
 * @typedef {{
 *   room: number,
 *   box: any,
 *   shared: string,
 *   rows: Map<string, import('../../ui/keyed-list.js').KeptChild>,
 *   floor: number | null,
 * }} Drawn
 */

/** @type {Map<number, Drawn>} */
const drawn = new Map();
/** @type {Drawn | null} the rows in the list */
let shown = null;
// The open room is drawn at the next frame (the rows of the room being
// left that were in view are still in the list meanwhile).
let opening = false;
/** @type {ReturnType<typeof setTimeout> | null} */
let stepTimer = null;
let stepFrame = 0;
let stepSize = STEP_FIRST;

function cancelStep() {
  if (stepTimer) clearTimeout(stepTimer);
  cancelAnimationFrame(stepFrame);
  stepTimer = null;
  stepFrame = 0;
}

// The next step of a room coming back runs once the coming frame is drawn:
// the newest rows show first, and each step leaves a frame to the screen
// (a page that draws no frame, being hidden, steps on a timer). A timer
// that has fired is not waiting any more: `stepTimer` is cleared before the
// step runs, so that the step (or what follows it) can schedule the next.
function nextStep(run = step) {
  cancelStep();
  const go = () => {
    cancelStep();
    stepTimer = setTimeout(() => {
      stepTimer = null;
      run();
    }, 0);
  };
  stepFrame = requestAnimationFrame(go);
  stepTimer = setTimeout(go, STEP_WAIT_MS);
}

// What every row depends on: the local day ("hier" in stamps and day
// separators), the user (own rows, mentions, tools), the members' names and
// whether they left (mentions, reactions, authors), the kind of pointer
// (tool bars). Any change draws every row again.
function sharedKey() {
  const me = S.me;
  let key = `${new Date().toDateString()}|${coarse.matches ? 1 : 0}|`;
  key += me ? `${me.id}:${me.username}:${me.isAdmin ? 1 : 0}` : '-';
  for (const u of S.users.values()) key += `|${u.id}:${u.username}:${u.removed ? 1 : 0}`;
  return key;
}

// Whether a kept row shows an attachment.
/** @param {import('../../ui/keyed-list.js').KeptChild} kept */
const showsFile = (kept) => !!kept.el.querySelector('.attachment');

/**
 * Brings the list up to date with the open room; the keyboard focus stays
 * on the list's controls while the same room stays drawn.
 * @param {number | null} [floor] where the drawn part starts from now on
 *   (undefined: where it did)
 */
function sync(floor) {
  const room = shown ? shown.room : null;
  keepingListFocus(() => syncRows(floor), () => !!shown && shown.room === room);
}

/** @param {number | null} [floor] */
function syncRows(floor) {
  const id = S.current;
  const box = id === null ? undefined : S.box.get(id);
  // a box thrown away (ready frame, deleted room) takes its rows with it
  for (const [room, d] of drawn) if (S.box.get(room) !== d.box) drawn.delete(room);
  if (id === null || !box) {
    list.replaceChildren();
    shown = null;
    return;
  }
  const shared = sharedKey();
  let d = drawn.get(id);
  if (!d || d.shared !== shared) {
    d = { room: id, box, shared, rows: new Map(), floor: null };
    // Every row built again (what they all show changed) while the view
    // rests at the bottom: the newest ones now, the rest in steps.
    if (floor === undefined && C.stick && box.list.length > FIRST_MESSAGES) {
      floor = box.list[box.list.length - FIRST_MESSAGES].id;
      stepSize = STEP_FIRST;
    }
  }
  drawn.delete(id);
  drawn.set(id, d);
  if (drawn.size > KEEP_ROOMS + 1) drawn.delete(/** @type {number} */ (drawn.keys().next().value));
  if (floor !== undefined) d.floor = floor;
  if (shown !== d) {
    list.replaceChildren();
    shown = d;
    // A row with an attachment left the page with its room, and with it
    // the attachment's wait to come into view: such rows are built again.
    for (const [key, kept] of d.rows) if (showsFile(kept)) d.rows.delete(key);
  }
  const plan = planMessages({
    messages: box.list,
    pending: pendingFor(id),
    marker: S.marker,
    meId: S.me ? S.me.id : null,
    sameDay,
    dayLabel,
  });
  const from = floorIndex(plan, d.floor);
  if (from === 0) d.floor = null;
  const rows = from ? plan.slice(from) : plan;
  const kept = d.rows;
  d.rows = C.drawRows((draw) => syncKeyed(list, kept, rows, C.rowSig, draw, CHUNK_ROWS));
  // Rows kept from an earlier visit that are not drawn yet (above the
  // floor) stay kept, for the steps that bring them back; but not a row
  // with an attachment, which is out of the page now (taken down when its
  // room was left, or just now by the floor) and lost its wait to come
  // into view with it.
  for (let i = 0; i < from; i++) {
    const old = kept.get(plan[i].key);
    if (old && !showsFile(old)) d.rows.set(plan[i].key, old);
  }
}

// The steps go on while rows are left to draw.
function goOn() {
  if (shown && shown.floor !== null && !stepTimer && !stepFrame) nextStep();
}

// One step of a room coming back: older rows above, the view kept where it
// is (at the bottom when it rests there).
function step() {
  const d = shown;
  if (!d || d.floor === null || d.room !== S.current || S.box.get(d.room) !== d.box) return;
  const messages = d.box.list;
  const floor = d.floor;
  let at = messages.findIndex((/** @type {any} */ m) => m.id >= floor);
  if (at < 0) at = messages.length;
  const to = Math.max(0, at - stepSize);
  const t0 = performance.now();
  C.holdPlace(() => sync(to === 0 ? null : messages[to].id));
  const spent = performance.now() - t0;
  if (at - to === stepSize) {
    // never more than double from one step to the next
    const fit = Math.round(stepSize * STEP_MS / Math.max(spent, 1));
    stepSize = Math.min(STEP_MAX, 2 * stepSize, Math.max(STEP_MIN, fit));
  }
  if (d.floor !== null) nextStep();
  else C.ctx.events.emit('messages:rendered', { full: true });
}

// Takes down the chunks of rows above the view, when there are enough of
// them to be worth a turn, the view staying where it is (the rows are kept
// for the room's return). True when it did. (All at once: WebKit takes a
// run of chunks down far faster than each on its own.)
function shedAboveView() {
  const chunks = list.children;
  if (chunks.length <= SHED_CHUNKS) return false;
  // The whole page laid out first: WebKit lays out the rows of a chunk it
  // skips when asked for that chunk's box while the page is not laid out
  // (hundreds of ms for a thousand rows), not when it is.
  void scroller.scrollHeight;
  const top = scroller.getBoundingClientRect().top;
  let n = 0;
  while (n < chunks.length && chunks[n].getBoundingClientRect().bottom <= top) n++;
  if (n < SHED_CHUNKS) return false;
  const above = document.createRange();
  above.setStartBefore(chunks[0]);
  above.setEndAfter(chunks[n - 1]);
  C.holdPlace(() => above.deleteContents());
  return true;
}

/** @param {import('../../core/ctx.js').Ctx} ctx */
export function installMessageList(ctx) {
  // The whole list of the open room, pending copies last; only the rows
  // whose plan changed are built, and the rows on screen stay where they
  // are (or the view at the bottom).
  /** @param {boolean} full */
  const redraw = (full) => {
    C.holdPlace(() => {
      sync();
      C.renderHistoryState();
    });
    goOn();
    ctx.events.emit('messages:rendered', { full });
  };
  C.renderMessages = () => redraw(true);
  // The row of the last message of the open room's box: the same
  // bringing up to date, which builds that row alone.
  C.appendMessage = () => redraw(false);

  // (every redraw keeps the reader's place, or the view at the bottom)
  C.rerenderKeepingScroll = () => C.renderMessages();

  // A loaded room being opened: its newest messages, the older ones in the
  // steps that follow, the view at the bottom. A long room being left
  // first takes down its rows above the view, and the room opens at the
  // next frame (the rows in view stay where they are until then).
  const openShown = () => {
    opening = false;
    const id = S.current;
    const box = id === null ? undefined : S.box.get(id);
    const messages = box ? box.list : [];
    stepSize = STEP_FIRST;
    C.holdPlace(() => {
      sync(messages.length > FIRST_MESSAGES ? messages[messages.length - FIRST_MESSAGES].id : null);
      C.renderHistoryState();
    });
    C.scrollToBottom();
    ctx.events.emit('messages:rendered', { full: true });
    if (shown && shown.floor !== null) nextStep();
  };
  C.showRoom = () => {
    cancelStep();
    opening = false;
    const to = S.current;
    if (shown && shown.room !== to && shedAboveView()) {
      // (another room opened meanwhile, or the list cleared, cancels it)
      nextStep(() => {
        opening = false;
        if (!shown || shown.room !== to) {
          openShown();
          return;
        }
        // drawn meanwhile by a change of its own: its steps go on from there
        C.scrollToBottom();
        goOn();
      });
      opening = true;
      return;
    }
    openShown();
  };

  // No room drawn: one whose first page is on its way, or none open.
  C.clearList = () => {
    cancelStep();
    opening = false;
    list.replaceChildren();
    shown = null;
  };

  C.listComplete = () => !opening && (!shown || shown.room !== S.current || shown.floor === null);

  // Rows hold what was read: none outlives the login.
  ctx.session.onEnd(() => {
    cancelStep();
    opening = false;
    drawn.clear();
    shown = null;
  });
}
