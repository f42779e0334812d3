// Start at login: ostrelNative.autostart.enable(), .disable(), .isEnabled().
(() => {
  'use strict';
  const T = window.ostrelNative;
  if (!T || window.top !== window) return;
  T.autostart = Object.freeze({
    enable: () => T.invoke('autostart.enable').then(() => undefined),
    disable: () => T.invoke('autostart.disable').then(() => undefined),
    isEnabled: () => T.invoke('autostart.is_enabled').then((on) => on === true),
  });
})();
