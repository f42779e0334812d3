# Sourced by tools/run.sh and tools/run-windows.sh: the demo chat server's
# port, the display, and the demo server itself. The caller's name (for
# the messages) is RUN_COMMAND.
PORT="${OSTREL_SERVER_PORT:-8787}"
HOST=127.0.0.1
ADDRESS="http://$HOST:$PORT"

# Something already listens there: say so before doing anything else, and
# start no client against a server we did not start.
port_taken() { (exec 3<>"/dev/tcp/$HOST/$PORT") 2>/dev/null; }
taken_message() {
  echo "Le port $PORT est déjà pris : un programme écoute déjà sur $ADDRESS (si c’est un serveur de démo déjà lancé, il est joignable à cette adresse) ; aucun client n’est lancé, choisis un autre port avec OSTREL_SERVER_PORT." >&2
}
require_free_port() {
  if port_taken; then
    taken_message
    exit 3
  fi
}

# Without a display the window cannot open: say what is missing before
# installing or building anything.
display_missing() {
  if [ -n "${WAYLAND_DISPLAY:-}" ]; then
    local socket="$WAYLAND_DISPLAY"
    [ "${socket#/}" = "$socket" ] && socket="${XDG_RUNTIME_DIR:-}/$socket"
    [ -S "$socket" ] && return 1
  fi
  if [ -n "${DISPLAY:-}" ]; then
    # xdpyinfo (x11-utils) is there once the install has run.
    if ! command -v xdpyinfo >/dev/null 2>&1 || xdpyinfo >/dev/null 2>&1; then return 1; fi
  fi
  return 0
}
require_display() {
  if display_missing; then
    local what
    if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
      what="l’écran indiqué (DISPLAY=${DISPLAY:-} WAYLAND_DISPLAY=${WAYLAND_DISPLAY:-}) ne répond pas"
    else
      what="aucun écran : ni DISPLAY ni WAYLAND_DISPLAY n’est défini"
    fi
    echo "Pas d’écran pour la fenêtre : $what. Lance $RUN_COMMAND depuis une session de bureau ; rien n’a été installé ni compilé." >&2
    exit 1
  fi
}

# Starts the demo chat server and follows its output; stop_demo_server
# ends it. Exits when it does not start.
server_pid=""
tail_pid=""
log=""
stop_demo_server() {
  [ -n "$tail_pid" ] && kill "$tail_pid" 2>/dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  [ -n "$log" ] && rm -f "$log"
  return 0
}
start_demo_server() {
  [ -f tests/server/main.mjs ] || return 0
  log="$(mktemp)"
  local demo_args=(--demo --port "$PORT" --host "$HOST")
  [ "${OSTREL_DEMO_FRESH:-}" = "1" ] && demo_args+=(--fresh)
  node tests/server/main.mjs "${demo_args[@]}" >"$log" 2>&1 &
  server_pid=$!
  # Wait until the server prints its address (seeding takes a few seconds),
  # or ends (the port was taken meanwhile, or it failed).
  local status
  for _ in $(seq 1 600); do
    if grep -q "^Serveur de discussion de test" "$log"; then break; fi
    if ! kill -0 "$server_pid" 2>/dev/null; then
      cat "$log" >&2
      wait "$server_pid" && status=0 || status=$?
      server_pid=""
      exit "$(( status == 0 ? 1 : status ))"
    fi
    sleep 0.1
  done
  if ! grep -q "^Serveur de discussion de test" "$log"; then
    cat "$log" >&2
    echo "Le serveur de démo n’a pas démarré." >&2
    exit 1
  fi
  tail -n +1 -f "$log" &
  tail_pid=$!
}
