#!/usr/bin/env bash
# Runs the Windows build's suites (tools/build-windows.sh builds them
# first): the program's imports, the C++ unit tests under Wine in a fresh
# prefix inside the build folder, then the Wine tests of tests/windows/
# (installer, shell, web view host) in a virtual X display. Exit status:
# non-zero when a suite failed.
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

# The programs themselves under Wine: each test file starts a virtual
# display of its own and a Wine prefix of its own.
tests=$(find tests/windows -name '*.test.mjs' | sort)
if [ -n "$tests" ]; then
  echo "=== Windows programs under Wine"
  if ! OSTREL_WINE64="$WINE64" OSTREL_WINDOWS_BUILD_DIR="$BUILD_DIR" node --test --test-concurrency=1 --test-timeout=300000 $tests; then
    failed+=("Windows programs under Wine")
  fi
fi

if [ "${#failed[@]}" -gt 0 ]; then
  echo "FAILED Windows suites: ${failed[*]}"
  exit 1
fi
