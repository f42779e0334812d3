#!/usr/bin/env bash
# Copies the Geist variable font and its licence from the npm package
# "geist" into dist/fonts/. Run by hand when the font is to be updated; the
# result is committed, so building never needs the network.
set -euo pipefail
source "$(dirname "$0")/env.sh"
VERSION="${1:-1.3.1}"
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && npm pack --silent "geist@$VERSION" >/dev/null && tar xzf geist-*.tgz)
cp "$tmp/package/dist/fonts/geist-sans/Geist-Variable.woff2" "$OSTREL_ROOT/dist/fonts/geist.woff2"
cp "$tmp/package/LICENSE.TXT" "$OSTREL_ROOT/dist/fonts/OFL.txt"
cat > "$OSTREL_ROOT/dist/fonts/ORIGIN.md" <<MD
# Font origin

\`geist.woff2\` is \`dist/fonts/geist-sans/Geist-Variable.woff2\` and \`OFL.txt\` is
\`LICENSE.TXT\` of the npm package \`geist\` version $VERSION (SIL Open Font
License 1.1), copied unchanged by \`tools/fetch-font.sh\`.
MD
