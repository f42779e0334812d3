#!/usr/bin/env bash
# Runs the Windows build's suites (tools/build-windows.sh builds them
# first): the program's imports, the C++ unit tests under Wine in a fresh
# prefix inside the build folder, then the Wine tests of tests/windows/
# (installer, shell, web view host, and the whole program against a test
# chat server, for which the program is built into build-windows-shell/)
# in a virtual X display. Exit status: non-zero when a suite failed.
set -uo pipefail
source "$(dirname "$0")/env.sh"
cd "$OSTREL_ROOT"
BUILD_DIR="$(cd "${OSTREL_WINDOWS_BUILD_DIR:-build-windows}" && pwd)"
export OSTREL_WINDOWS_BUILD_DIR="$BUILD_DIR"
source tools/windows/wine-env.sh
if [ -z "$WINE64" ]; then
  echo "test-windows: wine64 is missing (tools/install-deps.sh installs it)"
  exit 1
fi
failed=()

# Only Windows' own DLLs and the web view's loader: libstdc++, libgcc,
# winpthread, libsodium and Brotli are linked in.
echo "=== Windows program imports"
if [ -f "$BUILD_DIR/ostrel.exe" ]; then
  if ! tools/windows/check-imports.sh "$BUILD_DIR/ostrel.exe" "$BUILD_DIR/tools/ostrel-close.exe"; then
    failed+=("Windows imports")
  fi
else
  echo "no ostrel.exe (no WebView2 SDK): import check skipped"
fi

echo "=== Windows units (Wine)"
wine_prefix "$BUILD_DIR/wine/units"
if ! wine_run "$BUILD_DIR/tests/ostrel_windows_units.exe" --gtest_brief=1; then failed+=("Windows units"); fi
wine_stop

# The whole program talks to a test chat server on a free port (never
# 8787, where a demo server may run): it is built for that address into a
# folder of its own, with the libraries already built for $BUILD_DIR.
SHELL_BUILD_DIR="${BUILD_DIR}-shell"
tests=$(find tests/windows -name '*.test.mjs' | sort)
if [ -f "$BUILD_DIR/ostrel.exe" ]; then
  shell_port=$(node tools/free-port.mjs "$SHELL_BUILD_DIR/server-url.txt")
  echo "=== Windows program build for http://127.0.0.1:$shell_port"
  shell_log=$(mktemp)
  if OSTREL_WINDOWS_BUILD_DIR="$SHELL_BUILD_DIR" OSTREL_WINDOWS_DEPS_DIR="$BUILD_DIR/deps" \
     OSTREL_SERVER_URL="http://127.0.0.1:$shell_port" \
     OSTREL_WINDOWS_TARGETS="ostrel ostrel-client-testhooks ostrel-close ostrel_webview2_relay ostrel-window-probe" \
     tools/build-windows.sh 2>&1 | tee "$shell_log"; [ "${PIPESTATUS[0]}" -ne 0 ]; then
    failed+=("Windows program build")
    tests=$(echo "$tests" | grep -v '^tests/windows/program/')
  elif grep -q ': warning:' "$shell_log"; then
    failed+=("Windows program build warnings")
  fi
  rm -f "$shell_log"
else
  tests=$(echo "$tests" | grep -v '^tests/windows/program/')
fi

# The programs themselves under Wine: each test file starts a virtual
# display of its own and a Wine prefix of its own.
if [ -n "$tests" ]; then
  echo "=== Windows programs under Wine"
  if ! OSTREL_WINE64="$WINE64" OSTREL_WINDOWS_BUILD_DIR="$BUILD_DIR" OSTREL_WINDOWS_SHELL_BUILD_DIR="$SHELL_BUILD_DIR" \
     node --test --test-concurrency=1 --test-timeout=300000 $tests; then
    failed+=("Windows programs under Wine")
  fi
fi

if [ "${#failed[@]}" -gt 0 ]; then
  echo "FAILED Windows suites: ${failed[*]}"
  exit 1
fi
