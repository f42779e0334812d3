#!/usr/bin/env bash
# Runs the Windows build's suites under Wine (tools/build-windows.sh builds
# them first): the C++ unit tests, each in a fresh prefix inside the build
# folder. Exit status: non-zero when a suite failed.
set -uo pipefail
source "$(dirname "$0")/env.sh"
cd "$OSTREL_ROOT"
BUILD_DIR="$(cd "${OSTREL_WINDOWS_BUILD_DIR:-build-windows}" && pwd)"
source tools/windows/wine-env.sh
if [ -z "$WINE64" ]; then
  echo "test-windows: wine64 is missing (tools/install-deps.sh installs it)"
  exit 1
fi

failed=()
units="$BUILD_DIR/tests/ostrel_windows_units.exe"
echo "=== Windows units (Wine)"
wine_prefix "$BUILD_DIR/wine/units"
trap wine_stop EXIT
if ! wine_run "$units" --gtest_brief=1; then failed+=("Windows units"); fi
wine_stop

# The WebView2 host against the stand-in runtime, on a display of its own
# (each test file starts Xvfb and openbox, and its own Wine prefix).
webview_tests=$(find tests/windows -name '*.test.mjs' | sort)
if [ -n "$webview_tests" ]; then
  echo "=== Windows web view (Wine)"
  if ! OSTREL_WINDOWS_BUILD_DIR="$BUILD_DIR" OSTREL_WINE64="$WINE64" \
      node --test --test-concurrency=1 --test-timeout=300000 $webview_tests; then
    failed+=("Windows web view")
  fi
fi

if [ "${#failed[@]}" -gt 0 ]; then
  echo "FAILED Windows suites: ${failed[*]}"
  exit 1
fi
