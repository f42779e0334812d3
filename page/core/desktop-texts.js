// @ts-check
// What the page says about the desktop it runs on: the settings block of
// the program and where the program stays while its window is closed. The
// build names the desktop (`PLATFORM` of the generated config module).

/** @typedef {{ heading: string, autostart: string, autostartHint: string, notifHint: string }} DesktopTexts */

/** @type {Record<'windows' | 'linux', DesktopTexts>} */
export const DESKTOP_TEXTS = {
  windows: {
    heading: 'Windows',
    autostart: 'Lancer l’appli au démarrage de Windows',
    autostartHint: 'Elle démarre discrètement près de l’horloge : les messages te parviennent même fenêtre fermée.',
    notifHint: 'Les notifications arrivent tant que l’appli tourne, même fenêtre fermée : elle reste près de l’horloge, en bas à droite.',
  },
  linux: {
    heading: 'Démarrage',
    autostart: 'Lancer l’appli à l’ouverture de session',
    autostartHint: 'Elle démarre discrètement dans la zone de notification du tableau de bord : les messages te parviennent même fenêtre fermée.',
    notifHint: 'Les notifications arrivent tant que l’appli tourne, même fenêtre fermée : elle reste dans la zone de notification du tableau de bord.',
  },
};

/**
 * The texts for a platform name; anything but "linux" reads as Windows.
 * @param {unknown} platform
 * @returns {DesktopTexts}
 */
export function desktopTexts(platform) {
  return platform === 'linux' ? DESKTOP_TEXTS.linux : DESKTOP_TEXTS.windows;
}
