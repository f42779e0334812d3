// The test chat server's entry.
//   node tests/server/main.mjs --demo [--port 8787] [--host 127.0.0.1]
// --demo seeds a small group and prints an invitation link to register
// with. The test controls exist only for tests, which import startServer
// from ./index.mjs instead.
import { startServer } from './core.mjs';
import { applySeed, shareSeedKeys } from './fixture.mjs';

function arg(name, fallback) {
  const i = process.argv.indexOf(name);
  return i >= 0 && process.argv[i + 1] ? process.argv[i + 1] : fallback;
}

const demo = process.argv.includes('--demo');
const port = Number(arg('--port', process.env.OSTREL_SERVER_PORT || 8787));
const host = arg('--host', '127.0.0.1');

const { srv, url } = await startServer({ port, host, log: true });

if (demo) {
  // Seed members get random passwords: they exist to fill the group, and
  // the demo bot shares their room keys with every newcomer.
  const fixture = await applySeed(srv, { random: true });
  srv.registerHooks.push((user) => { shareSeedKeys(srv, fixture, user).catch(() => {}); });
  const { url: link } = srv.makeInvite();
  console.log(`Serveur de discussion de test : ${url}`);
  console.log('Invitation (à coller dans « Lien d’invitation ») :');
  console.log(`  ${link}`);
} else {
  console.log(`Serveur de discussion de test : ${url}`);
}

const stop = () => { srv.close().finally(() => process.exit(0)); };
process.on('SIGINT', stop);
process.on('SIGTERM', stop);
