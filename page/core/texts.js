// @ts-check
// French texts used by more than one part of the page.

export const UNREACHABLE = 'Impossible de joindre le serveur. Vérifie ta connexion.';
export const SERVER_ERROR = 'Erreur du serveur. Réessaie.';
// The live link is down: shown when something cannot be sent.
export const OFFLINE = 'Pas de connexion. Réessaie dans un instant.';
export const PASSWORD_TOO_SHORT = 'Le mot de passe doit faire au moins 8 caractères.';
export const MIN_PASSWORD = 8;
