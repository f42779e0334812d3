#!/usr/bin/env bash
# Configures and builds the shell, the page and the tests into build/
# (or the folder named by OSTREL_BUILD_DIR).
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$OSTREL_ROOT"
BUILD_DIR="${OSTREL_BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE="${OSTREL_BUILD_TYPE:-RelWithDebInfo}" \
  ${OSTREL_SERVER_URL:+-DOSTREL_SERVER_URL="$OSTREL_SERVER_URL"} >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
