// Tells the shell when one of the page's dialogs opens. A tooltip the
// desktop drew for what the dialog now covers is taken down then: the
// engine only looks again at what lies under the pointer when it moves, so
// a dialog opened while the pointer rests (by a timer, an answer from the
// server, a key) would keep that tooltip drawn over it.
(() => {
  'use strict';
  if (window.top !== window) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const shell = handlers && handlers.ostrelDialogOpened;
  if (!shell) return;
  new MutationObserver((records) => {
    for (const r of records) {
      if (r.oldValue === null && r.target instanceof HTMLDialogElement && r.target.open) {
        shell.postMessage(null);
        return;
      }
    }
  }).observe(document, { subtree: true, attributes: true, attributeFilter: ['open'], attributeOldValue: true });
})();
