// The relay on its own, for a Windows program started by hand under Wine
// (tools/run-windows.sh): prints "relay 127.0.0.1:<port>" once it listens,
// then relays until it is ended. With --show the page is also shown in the
// program's window and takes the mouse and keys there.
//   node tests/windows/relay/main.mjs [--show]
import { startRelay } from './relay.mjs';

const relay = await startRelay({ show: process.argv.includes('--show') });
console.log(`relay ${relay.address}`);
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.once(signal, () => relay.close().finally(() => process.exit(0)));
}
