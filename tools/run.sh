#!/usr/bin/env bash
# Installs what is missing, builds, starts a local chat server with a demo
# group (it prints a member's and an administrator's invitation link) and
# starts the client against it.
#   OSTREL_SERVER_PORT   the demo server's port (default 8787); the client is
#                        built for http://127.0.0.1:<port> unless
#                        OSTREL_SERVER_URL says otherwise.
#   OSTREL_AUTOSTART_AT_FIRST_RUN  OFF unless set: the build does not switch
#                        start at login on by itself at its first run.
# Arguments go to the client. The demo keeps its state in
# $XDG_DATA_HOME/ostrel-demo/; OSTREL_DEMO_FRESH=1 starts it over.
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$OSTREL_ROOT"
RUN_COMMAND=tools/run.sh
source tools/demo.sh
require_free_port
require_display

tools/install-deps.sh
# The install may have put a newer Node.js under .tools/: take it.
source tools/env.sh
export OSTREL_SERVER_URL="${OSTREL_SERVER_URL:-$ADDRESS}"
# A build for the local demo does not add itself to the session's start-up
# programs at its first run (it would start this build folder, without its
# demo server, at every login); the settings' box still switches it on.
export OSTREL_AUTOSTART_AT_FIRST_RUN="${OSTREL_AUTOSTART_AT_FIRST_RUN:-OFF}"
tools/build.sh
BUILD_DIR="${OSTREL_BUILD_DIR:-build}"

trap stop_demo_server EXIT
start_demo_server
"$BUILD_DIR/shell/ostrel" "$@"
