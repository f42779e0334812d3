// What tests import: startServer({ test: true }) gives { url, control, close }.
export { startServer, originAllowed } from './core.mjs';
export { SEED, applySeed, shareSeedKeys, identityFor, proofFor } from './fixture.mjs';
