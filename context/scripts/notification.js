// Notifications are shown by the desktop. The page's Notification
// constructor asks the shell to show one; the permission reads "granted".
//   ostrelNative.notification.sendNotification({ title, body } | title)
(() => {
  'use strict';
  const T = window.ostrelNative;
  if (!T || window.top !== window) return;

  function show(title, body) {
    return T.invoke('notification.show', { title: String(title), body: body == null ? '' : String(body) });
  }

  T.notification = Object.freeze({
    sendNotification: (options) => {
      const o = typeof options === 'string' ? { title: options } : (options || {});
      return show(o.title == null ? '' : o.title, o.body).then(() => undefined);
    },
    isPermissionGranted: () => Promise.resolve(true),
    requestPermission: () => Promise.resolve('granted'),
  });

  class DesktopNotification extends EventTarget {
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
      show(this.title, this.body).then(
        () => this.dispatchEvent(new Event('show')),
        (e) => { console.error('notification:', e.message); this.dispatchEvent(new Event('error')); });
    }
    close() {}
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
