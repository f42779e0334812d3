// Prints a free TCP port on 127.0.0.1 for a test chat server: the port of
// the address in the given file (a build's server-url.txt) when it is still
// free, so that a build made for it can be reused; otherwise a fresh one.
// Never 8787, the port of the demo server.
//   node tools/free-port.mjs [server-url.txt]
import { createServer } from 'node:net';
import { readFileSync } from 'node:fs';

const DEMO_PORT = 8787;

function tryPort(port) {
  return new Promise((resolve) => {
    const s = createServer();
    s.once('error', () => resolve(null));
    s.listen(port, '127.0.0.1', () => {
      const got = s.address().port;
      s.close(() => resolve(got));
    });
  });
}

let wanted = null;
try {
  const u = new URL(readFileSync(process.argv[2], 'utf8').trim());
  if (u.hostname === '127.0.0.1' && u.port) wanted = Number(u.port);
} catch { /* no build yet */ }

let port = wanted && wanted !== DEMO_PORT ? await tryPort(wanted) : null;
while (!port || port === DEMO_PORT) port = await tryPort(0);
console.log(port);
