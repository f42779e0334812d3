// The test chat server's entry.
//   node tests/server/main.mjs [--demo [--fresh]] [--port 8787] [--host 127.0.0.1]
// --demo seeds a small group with a simulated member, keeps its state in
// $XDG_DATA_HOME/ostrel-demo/state.json (--fresh starts over) and prints two
// invitation links to register with: a member's and an administrator's. The test controls exist only for
// tests, which import startServer from ./index.mjs instead.
import { startServer } from './core.mjs';
import { startDemo } from './demo.mjs';
import { demoStateFile } from './persist.mjs';

function arg(name, fallback) {
  const i = process.argv.indexOf(name);
  return i >= 0 && process.argv[i + 1] ? process.argv[i + 1] : fallback;
}

const demo = process.argv.includes('--demo');
const fresh = process.argv.includes('--fresh');
const port = Number(arg('--port', process.env.OSTREL_SERVER_PORT || 8787));
const host = arg('--host', '127.0.0.1');
const where = `http://${host.includes(':') ? `[${host}]` : host}:${port}`;

let running;
try {
  running = demo
    ? await startDemo({ port, host, file: demoStateFile(), fresh })
    : await startServer({ port, host, log: true });
} catch (e) {
  if (e.code === 'EADDRINUSE') {
    console.error(`Le port ${port} est déjà pris : un autre programme écoute sur ${where} (si c’est déjà le serveur de démo, utilise-le à cette adresse ; sinon choisis un autre port avec --port ou OSTREL_SERVER_PORT).`);
    process.exit(3);
  }
  if (e.code === 'EACCES' || e.code === 'EADDRNOTAVAIL') {
    console.error(`Impossible d’écouter sur ${where} : ${e.message}`);
    process.exit(3);
  }
  if (demo && (e instanceof SyntaxError || e.demoState)) {
    console.error(`L’état de la démo (${demoStateFile()}) est illisible : ${e.message}. Relance avec --fresh pour repartir de zéro.`);
    process.exit(4);
  }
  throw e;
}

const { srv, url } = running;
console.log(`Serveur de discussion de test : ${url}`);
if (demo) {
  console.log('Invitation (à coller dans « Lien d’invitation ») :');
  console.log(`  ${srv.makeInvite().url}`);
  // The seed's administrator has a random password: this link lets the
  // newcomer try the administrator's side.
  console.log('Invitation d’administrateur (le compte créé avec ce lien gère les salons, les invitations et les membres) :');
  console.log(`  ${srv.makeInvite({ admin: true }).url}`);
}

let stopping = false;
const stop = () => {
  if (stopping) return;
  stopping = true;
  Promise.resolve(running.close()).catch((e) => console.error(e.message)).finally(() => process.exit(0));
};
process.on('SIGINT', stop);
process.on('SIGTERM', stop);
