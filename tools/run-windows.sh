#!/usr/bin/env bash
# Starts the Windows program under Wine on this desktop, to be used as a
# new user of a Windows machine would use it: installs what is missing,
# cross-builds it (tools/build-windows.sh), starts the demo chat server as
# tools/run.sh does, and the relaying WebView2 runtime of the tests
# (tests/windows/relay/), which runs the program's page in Debian's
# Chromium and shows it in the program's window.
#   OSTREL_SERVER_PORT   the demo server's port (default 8787); the program is
#                        built for http://127.0.0.1:<port> unless
#                        OSTREL_SERVER_URL says otherwise.
#   OSTREL_DEMO_FRESH=1  starts the demo and the Windows user over.
# The Windows user (its data, Downloads, registry) lives in the Wine prefix
# build-windows/wine/demo/, kept between runs. Arguments go to the program.
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$OSTREL_ROOT"
RUN_COMMAND=tools/run-windows.sh
source tools/demo.sh
require_free_port
require_display

tools/install-deps.sh
# The install may have put a newer Node.js under .tools/: take it.
source tools/env.sh
export OSTREL_SERVER_URL="${OSTREL_SERVER_URL:-$ADDRESS}"
tools/build-windows.sh
BUILD_DIR="$(cd "${OSTREL_WINDOWS_BUILD_DIR:-build-windows}" && pwd)"
if [ ! -f "$BUILD_DIR/ostrel.exe" ]; then
  echo "Pas de programme Windows à lancer : $BUILD_DIR/ostrel.exe n’a pas été construit (le SDK de WebView2 manque ?)." >&2
  exit 1
fi

source tools/windows/wine-env.sh
prefix="$BUILD_DIR/wine/demo"
[ "${OSTREL_DEMO_FRESH:-}" = "1" ] && rm -rf "$prefix"
if [ -f "$prefix/system.reg" ]; then
  WINEPREFIX="$prefix"
  export WINEPREFIX
else
  wine_prefix "$prefix"
fi

relay_pid=""
relay_log="$(mktemp)"
cleanup() {
  [ -n "$relay_pid" ] && kill "$relay_pid" 2>/dev/null
  wine_stop
  stop_demo_server
  rm -f "$relay_log"
  return 0
}
trap cleanup EXIT
start_demo_server
node tests/windows/relay/main.mjs --show >"$relay_log" 2>&1 &
relay_pid=$!
relay=""
for _ in $(seq 1 300); do
  relay="$(sed -n 's/^relay //p' "$relay_log")"
  [ -n "$relay" ] && break
  if ! kill -0 "$relay_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ -z "$relay" ]; then
  cat "$relay_log" >&2
  echo "Le relais vers Chromium n’a pas démarré." >&2
  exit 1
fi
runtime="Z:$(printf '%s' "$BUILD_DIR/tests/webview2-relay" | tr / '\\')"
WEBVIEW2_BROWSER_EXECUTABLE_FOLDER="$runtime" OSTREL_WEBVIEW2_RELAY="$relay" wine_run "$BUILD_DIR/ostrel.exe" "$@"
