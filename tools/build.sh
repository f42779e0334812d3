#!/usr/bin/env bash
# Configures and builds the shell, the page and the tests into build/
# (or the folder named by OSTREL_BUILD_DIR).
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$OSTREL_ROOT"
BUILD_DIR="${OSTREL_BUILD_DIR:-build}"
# Build settings come from the environment of each build: a setting left
# unset goes back to its default, even in a folder configured with another
# value before (-U drops the value kept in the CMake cache).
settings=()
for name in OSTREL_SERVER_URL OSTREL_UPDATE_PUBKEY OSTREL_AUTOSTART_AT_FIRST_RUN; do
  if [ -n "${!name:-}" ]; then settings+=("-D$name=${!name}"); else settings+=("-U$name"); fi
done
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE="${OSTREL_BUILD_TYPE:-RelWithDebInfo}" "${settings[@]}" >/dev/null
[ "${OSTREL_CONFIGURE_ONLY:-}" = "1" ] && exit 0
cmake --build "$BUILD_DIR" -j"$(nproc)"
