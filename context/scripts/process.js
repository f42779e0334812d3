// Process control: ostrelNative.process.relaunch() ends the program and
// starts it again.
(() => {
  'use strict';
  const T = window.ostrelNative;
  if (!T || window.top !== window) return;
  T.process = Object.freeze({
    relaunch: () => T.invoke('process.restart').then(() => undefined),
  });
})();
