// Notifications are shown by the desktop. The page's Notification
// constructor asks the shell to show one; the permission reads "granted".
//   ostrelNative.notification.sendNotification({ title, body, id? } | title) -> id
//   .getActive() -> [{ id, title, body }]   the ones still on screen
//   .removeActive([id | { id }]), .removeAllActive()
//   .cancel([id]), .cancelAll()             the same on this desktop
//   .getPending() -> []                     nothing is ever scheduled here
//   .onClosed(({ id, reason }) => …) -> { unregister() }
//     reason: 'expired', 'dismissed', 'closed' or 'undefined'
//   .onAction(({ id, action }) => …) -> { unregister() }
//     a click on a notification (action 'default'); the desktop has
//     already brought the window forward
// Shown again under the same id, a notification replaces the one still
// on screen.
(() => {
  'use strict';
  const T = window.ostrelNative;
  if (!T || window.top !== window) return;

  function show(title, body, id) {
    const args = { title: String(title), body: body == null ? '' : String(body) };
    if (id != null) args.id = id;
    return T.invoke('notification.show', args);
  }

  function listen(name, handler) {
    const channel = T.channel((event) => {
      if (event && event.event === name) handler(event.data);
    });
    return T.invoke('notification.register_listener', { event: name }, { channel }).then(
      (id) => Object.freeze({
        unregister: () => T.invoke('notification.remove_listener', { id })
          .finally(() => channel.close()).then(() => undefined),
      }),
      (e) => { channel.close(); throw e; });
  }
  const onClosed = (handler) => listen('closed', handler);
  const onAction = (handler) => listen('action', handler);

  const done = () => undefined;
  T.notification = Object.freeze({
    sendNotification: (options) => {
      const o = typeof options === 'string' ? { title: options } : (options || {});
      return show(o.title == null ? '' : o.title, o.body, o.id);
    },
    getActive: () => T.invoke('notification.get_active'),
    removeActive: (notifications) => T.invoke('notification.remove_active', { notifications }).then(done),
    removeAllActive: () => T.invoke('notification.remove_all_active').then(done),
    cancel: (notifications) => T.invoke('notification.cancel', { notifications }).then(done),
    cancelAll: () => T.invoke('notification.cancel_all').then(done),
    getPending: () => T.invoke('notification.get_pending'),
    onClosed,
    onAction,
    isPermissionGranted: () => Promise.resolve(true),
    requestPermission: () => Promise.resolve('granted'),
  });

  // Notifications made with the constructor that are on screen, by id; one
  // pair of listeners for the page tells them when they close or are
  // clicked.
  const onScreen = new Map();
  let closeListener = null;
  function watchCloses() {
    if (!closeListener) {
      closeListener = Promise.all([
        onClosed(({ id }) => {
          const n = onScreen.get(id);
          onScreen.delete(id);
          if (n) n._fire('close');
        }),
        onAction(({ id }) => {
          const n = onScreen.get(id);
          if (n) n._fire('click');
        }),
      ]).catch((e) => { closeListener = null; console.error('notification:', e.message); });
    }
    return closeListener;
  }

  class DesktopNotification extends EventTarget {
    #id = null;
    #closed = false;
    constructor(title, options) {
      super();
      if (arguments.length === 0) throw new TypeError('Notification needs a title');
      const o = options || {};
      this.title = String(title);
      this.body = o.body == null ? '' : String(o.body);
      this.tag = o.tag == null ? '' : String(o.tag);
      this.data = o.data === undefined ? null : o.data;
      this.onclick = null;
      this.onshow = null;
      this.onerror = null;
      this.onclose = null;
      watchCloses().then(() => show(this.title, this.body)).then(
        (id) => {
          this.#id = id;
          if (this.#closed) {
            T.notification.removeActive([id]).catch(() => {});
            return;
          }
          onScreen.set(id, this);
          this._fire('show');
        },
        (e) => { console.error('notification:', e.message); this._fire('error'); });
    }
    _fire(type) {
      const event = new Event(type);
      const handler = this['on' + type];
      if (typeof handler === 'function') {
        try { handler.call(this, event); } catch (e) { console.error(e); }
      }
      this.dispatchEvent(event);
    }
    close() {
      if (this.#closed) return;
      this.#closed = true;
      if (this.#id !== null) T.notification.removeActive([this.#id]).catch(() => {});
    }
    static get permission() { return 'granted'; }
    static requestPermission(callback) {
      if (typeof callback === 'function') callback('granted');
      return Promise.resolve('granted');
    }
  }
  Object.defineProperty(window, 'Notification', {
    value: DesktopNotification, configurable: true, writable: true, enumerable: false,
  });
})();
