#!/usr/bin/env bash
# Installs what is missing, builds, starts a local chat server with a demo
# group (it prints an invitation link) and starts the client against it.
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$OSTREL_ROOT"
tools/install-deps.sh
tools/build.sh
BUILD_DIR="${OSTREL_BUILD_DIR:-build}"

server_pid=""
if [ -f tests/server/main.mjs ]; then
  node tests/server/main.mjs --demo &
  server_pid=$!
  trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null' EXIT
  sleep 1
fi
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: start this from a desktop session to see the window." >&2
  exit 1
fi
"$BUILD_DIR/shell/ostrel" "$@"
