// @ts-check
// The one object every feature gets in `install(ctx)`. Features import
// core/, crypto/ and ui/ freely but never each other: they talk through
// `ctx.events` and the link.
import { S } from './state.js';
import { api } from './api.js';
import * as link from './link.js';
import * as events from './events.js';
import * as session from './session.js';

/**
 * A frame from the server: `t` names its type.
 * @typedef {{ t: string, [field: string]: any }} Frame
 */

/**
 * The live link, as features see it.
 * @typedef {object} Link
 * @property {(type: string, fn: (frame: any, signal: AbortSignal) => any) => () => void} on
 *   Registers a handler for the server's frames of type `type`. Several
 *   handlers of one type run in install order; frames are handled one at a
 *   time, in arrival order (each handler's promise is awaited). `signal` is
 *   aborted once the link was ended on purpose: work still under way for the
 *   frame stops then. Returns the function that removes the handler.
 * @property {(frame: object) => boolean} send
 *   Sends a frame; false when the live link is not ready.
 * @property {() => void} close
 *   Ends the link on purpose (it reopens on the next start of the client).
 * @property {() => void} wake
 *   Reconnects at once when the link is wanted but down.
 */

/**
 * The page's events bus.
 * @typedef {object} Events
 * @property {(name: string, fn: (detail: any) => any) => () => void} on
 *   Adds a listener; returns the function that removes it.
 * @property {(name: string, detail?: any) => Promise<void>} emit
 *   Calls the listeners at once, in order; the promise settles when every
 *   listener's own promise has.
 *
 * Events of the page (detail in braces):
 * - "start": the page is set up; the sign-in feature starts the client.
 * - "ready" (the frame): a `ready` frame was taken into `S` (after "link:up").
 * - "room:open" {channelId, fromReady}: the room to open (after "ready").
 * - "link:down": the live link was lost while a login lasts.
 * - "link:up": the live link is ready again (a `ready` frame came).
 * - "logout": the member asked to log out on this device; goes out before
 *   the logout request, while the link still stands (voice leaves its room
 *   quietly). Logout awaits the listeners.
 * - "login:end" {message}: a login ended, after its teardowns ran and the
 *   keys were forgotten; `message` is the sign-in panel's text, if any.
 * - "wake": the window came back (visible, focused, online).
 * - "header:drawn": the open room's header was drawn again (or emptied);
 *   the safety-code button follows it.
 * - "room:redraw" {channelId}: messages of the open room changed in place
 *   (locked messages opened, a pending message dropped).
 * - "send:failed" {pending}: a message of the open room was not sent; its
 *   text goes back to an empty composer.
 * - "send:unconfirmed" {messages}: messages sent but never confirmed before
 *   the link dropped, `{channelId, content}` in the order sent; each text
 *   goes after what its room's draft holds.
 * - "notice" {text, lasting}: a short text to show the member; `lasting`
 *   keeps it until the member has had time to read it.
 * - "pins:changed" {changed, alerts}: member names whose pinned key changed;
 *   `alerts` had been verified. Emitters await the listeners (warnings).
 */

/**
 * The login lifetime, as features see it.
 * @typedef {object} Session
 * @property {() => import('./session.js').Login | null} current
 *   The current login, `{ signal, alive() }`, or null.
 * @property {(fn: () => any) => () => void} onEnd
 *   Registers what must be undone whenever any login ends (logout, revoked
 *   token, password changed elsewhere, removal, unlock refused, start with
 *   an unknown token). Teardowns run in registration order, before the keys
 *   are forgotten and before "login:end".
 * @property {(message?: string) => Promise<void>} endLogin
 *   Ends the login on this device: the one way every login ends.
 * @property {(message?: string) => Promise<void>} logout
 *   Ends the login on the server, then here.
 */

/**
 * @typedef {object} Ctx
 * @property {import('./state.js').State} S the shared client state
 * @property {Link} link
 * @property {Events} events
 * @property {Session} session
 * @property {typeof api} api one JSON request to the chat server
 */

/** @type {Ctx} */
export const ctx = {
  S,
  link: { on: link.on, send: link.send, close: link.close, wake: link.wake },
  events: { on: events.on, emit: events.emit },
  session: { current: session.current, onEnd: session.onEnd, endLogin: session.endLogin, logout: session.logout },
  api,
};
