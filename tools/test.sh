#!/usr/bin/env bash
# Runs every test suite: C++ units under CTest, page and server units under
# node --test, page end-to-end in headless Chromium (the message list's also
# in WebKitGTK), and the shell end-to-end in a virtual X display with its
# own session bus.
set -uo pipefail
source "$(dirname "$0")/env.sh"
cd "$OSTREL_ROOT"
# The tests read French texts the programs write (saved files' names, lines
# on standard error): a system without a UTF-8 locale (a fresh minimal
# install has none set) runs them in C.UTF-8, which glibc always has.
if [ "$(locale charmap 2>/dev/null)" != "UTF-8" ]; then export LC_ALL=C.UTF-8; fi

if [ "${OSTREL_SKIP_INSTALL:-}" != "1" ]; then
  tools/install-deps.sh || exit 1
  # The install may have put a newer Node.js under .tools/: take it.
  source tools/env.sh
fi
# The build must print no compiler warning (a fresh clone compiles every
# file, so every warning shows here).
build_log=$(mktemp)
trap 'rm -f "$build_log"' EXIT
tools/build.sh 2>&1 | tee "$build_log"
[ "${PIPESTATUS[0]}" -eq 0 ] || exit 1
export OSTREL_BUILD_DIR="$OSTREL_ROOT/${OSTREL_BUILD_DIR:-build}"

failed=()
if grep -q ': warning:' "$build_log"; then
  echo "=== compiler warnings (the build must print none):"
  grep ': warning:' "$build_log"
  failed+=("compiler warnings")
fi
# Each suite has a time limit, so a hung test fails the run instead of
# stalling it.
SUITE_LIMIT="${OSTREL_SUITE_LIMIT:-1500}"
run_suite() {
  local name="$1"; shift
  echo "=== $name"
  if ! timeout --kill-after=30 "$SUITE_LIMIT" "$@"; then failed+=("$name"); fi
}
node_files() { find "$@" -name '*.test.mjs' 2>/dev/null | sort; }

if [ -f "$OSTREL_BUILD_DIR/CTestTestfile.cmake" ]; then
  run_suite "C++ units" ctest --test-dir "$OSTREL_BUILD_DIR" --output-on-failure -j"$(nproc)"
fi

# The page's JSDoc types, checked without a build step (tsconfig.json).
run_suite "page types (tsc)" node_modules/.bin/tsc -p tsconfig.json

units=$(node_files tests/unit tests/server)
[ -n "$units" ] && run_suite "page and server units" node --test $units

e2e=$(node_files tests/e2e)
[ -n "$e2e" ] && run_suite "page end-to-end (Chromium)" node --test --test-concurrency=4 $e2e
# The message list's own tests, the keyboard and focus tests and the
# message list's isolation of members' texts again in WebKitGTK, the
# program's engine (each test file on a private virtual display); a test
# file joins them with one line here.
webkit_e2e=(
  tests/e2e/conv-list.test.mjs
  tests/e2e/conv-place.test.mjs
  tests/e2e/keyboard.test.mjs
  tests/e2e/bidi.test.mjs
  tests/e2e/keyboard-stops.test.mjs
)
run_suite "page end-to-end (WebKitGTK)" env OSTREL_E2E_ENGINE=webkit \
  node --test --test-concurrency=2 "${webkit_e2e[@]}"

shell=$(node_files tests/shell)
if [ -n "$shell" ]; then
  # The shell suite's program talks to a test chat server on a free port
  # (never 8787, where a demo server may run), so it is built for that
  # address in a build folder of its own; build/ keeps its address.
  shell_build="${OSTREL_BUILD_DIR}-shell"
  shell_port=$(node tools/free-port.mjs "$shell_build/server-url.txt")
  echo "=== shell build for http://127.0.0.1:$shell_port"
  if OSTREL_BUILD_DIR="$shell_build" OSTREL_SERVER_URL="http://127.0.0.1:$shell_port" tools/build.sh; then
    # A test without a limit of its own fails after five minutes.
    run_suite "shell end-to-end (Xvfb)" env OSTREL_BUILD_DIR="$shell_build" \
      xvfb-run -a -s "-screen 0 1920x1080x24" \
      dbus-run-session -- node --test --test-concurrency=1 --test-timeout=300000 $shell
  else
    failed+=("shell build")
  fi
fi

# The Windows program: cross-built with mingw-w64 into build-windows/, its
# suites run under Wine. Its own warnings fail the run too.
windows_start=$(date +%s)
echo "=== Windows cross build"
windows_log=$(mktemp)
trap 'rm -f "$build_log" "$windows_log"' EXIT
tools/build-windows.sh 2>&1 | tee "$windows_log"
if [ "${PIPESTATUS[0]}" -ne 0 ]; then
  failed+=("Windows build")
else
  if grep -q ': warning:' "$windows_log"; then
    echo "=== compiler warnings of the Windows build (it must print none):"
    grep ': warning:' "$windows_log"
    failed+=("Windows compiler warnings")
  fi
  run_suite "Windows suites (Wine)" tools/test-windows.sh
fi
echo "=== the Windows part took $(( $(date +%s) - windows_start )) s"

if [ "${#failed[@]}" -gt 0 ]; then
  echo "FAILED suites: ${failed[*]}"
  exit 1
fi
echo "All suites passed."
