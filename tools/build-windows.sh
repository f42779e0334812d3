#!/usr/bin/env bash
# Cross-builds the Windows program with mingw-w64 into build-windows/ (or
# the folder named by OSTREL_WINDOWS_BUILD_DIR): libsodium and Brotli from
# Debian's sources (once), then the program and its unit tests.
# OSTREL_WEBVIEW2_SDK names the WebView2 SDK folder (default:
# ../shared/vendor/webview2-1.0.3351.48 beside the project's root).
# OSTREL_WINDOWS_DEPS_DIR takes the built libraries from another build
# folder's deps/; OSTREL_WINDOWS_TARGETS builds only those targets (and
# packs nothing).
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$OSTREL_ROOT"
BUILD_DIR="${OSTREL_WINDOWS_BUILD_DIR:-build-windows}"
mkdir -p "$BUILD_DIR" && BUILD_DIR="$(cd "$BUILD_DIR" && pwd)"

for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres cmake node; do
  command -v "$tool" >/dev/null || { echo "build-windows: $tool is missing (tools/install-deps.sh installs it)" >&2; exit 1; }
done

DEPS_DIR="${OSTREL_WINDOWS_DEPS_DIR:-$BUILD_DIR/deps}"
tools/windows/deps.sh "$DEPS_DIR"
DEPS_DIR="$(cd "$DEPS_DIR" && pwd)"

settings=()
for name in OSTREL_SERVER_URL OSTREL_UPDATE_PUBKEY; do
  if [ -n "${!name:-}" ]; then settings+=("-D$name=${!name}"); else settings+=("-U$name"); fi
done
sdk="${OSTREL_WEBVIEW2_SDK:-$(cd "$OSTREL_ROOT/.." && pwd)/shared/vendor/webview2-1.0.3351.48}"
if [ ! -f "$sdk/SHA256SUMS" ]; then
  echo "build-windows: no WebView2 SDK in $sdk (set OSTREL_WEBVIEW2_SDK): ostrel.exe, its zip and installer are not made"
fi
generator=()
[ -f "$BUILD_DIR/CMakeCache.txt" ] || ! command -v ninja >/dev/null || generator=(-G Ninja)
cmake -S . -B "$BUILD_DIR" "${generator[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$OSTREL_ROOT/tools/windows/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE="${OSTREL_BUILD_TYPE:-Release}" \
  -DOSTREL_DEPS_PREFIX="$DEPS_DIR/prefix" \
  -DOSTREL_WEBVIEW2_SDK="$sdk" "${settings[@]}" >/dev/null
if [ -n "${OSTREL_WINDOWS_TARGETS:-}" ]; then
  # shellcheck disable=SC2086 # a list of target names
  cmake --build "$BUILD_DIR" -j"$(nproc)" --target $OSTREL_WINDOWS_TARGETS
else
  cmake --build "$BUILD_DIR" -j"$(nproc)"
  tools/windows/package.sh "$BUILD_DIR"
fi
