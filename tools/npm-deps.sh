#!/usr/bin/env bash
# Installs the npm packages of package-lock.json into node_modules/, but only
# when node_modules/ is missing or the lock file changed since the last
# install: a stamp in node_modules/ keeps the lock file's checksum, so a
# start with nothing changed needs neither the registry nor the network.
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$OSTREL_ROOT"

stamp=node_modules/.ostrel-lock.sha256
sum=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ -d node_modules ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$sum" ]; then
  exit 0
fi
npm ci --no-audit --no-fund --loglevel=error
echo "$sum" > "$stamp"
