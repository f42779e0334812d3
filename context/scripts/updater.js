// Updates: ostrelNative.updater.check() gives null when no newer version is
// offered, else an update { version, currentVersion, notes, date } with
// downloadAndInstall(onEvent). onEvent receives { event: 'Started', data:
// { contentLength } }, { event: 'Progress', data: { chunkLength } } and
// { event: 'Finished' }. Once the signed installer has started the program
// ends; a failure rejects.
(() => {
  'use strict';
  const T = window.ostrelNative;
  if (!T || window.top !== window) return;

  function update(info) {
    const id = info.id;
    const withChannel = (command, onEvent) => {
      const channel = T.channel(onEvent);
      return T.invoke(command, { id }, { channel }).finally(() => channel.close());
    };
    return Object.freeze({
      version: info.version,
      currentVersion: info.currentVersion,
      notes: info.notes,
      date: info.date,
      download: (onEvent) => withChannel('updater.download', onEvent).then(() => undefined),
      install: () => T.invoke('updater.install', { id }).then(() => undefined),
      downloadAndInstall: (onEvent) => withChannel('updater.download_and_install', onEvent).then(() => undefined),
    });
  }

  T.updater = Object.freeze({
    check: () => T.invoke('updater.check').then((info) => (info ? update(info) : null)),
  });
})();
