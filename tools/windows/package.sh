#!/usr/bin/env bash
# Packs the Windows build in BUILD_DIR (tools/build-windows.sh runs it):
#   Ostrel/                             the ready-to-run folder: ostrel.exe,
#                                       WebView2Loader.dll, licences/
#   ostrel-VERSION-windows-x64.zip      that folder zipped
#   ostrel-VERSION-setup.exe            the installer (NSIS)
#   ostrel-VERSION-setup.exe.minisig    its update signature, when
#                                       OSTREL_UPDATE_SECRET_KEY names a
#                                       minisign secret key file
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "$1" && pwd)"
source "$build/package.env"

if [ "$OSTREL_WEBVIEW2" != "ON" ]; then
  # tools/build-windows.sh has said so.
  exit 0
fi
folder="$build/Ostrel"
rm -rf "$folder"
mkdir -p "$folder/licences"
cp "$build/ostrel.exe" "$build/WebView2Loader.dll" "$folder/"
cp "$root/dist/fonts/OFL.txt" "$folder/licences/Geist-OFL.txt"
cp "$OSTREL_DEPS_PREFIX/licenses/libsodium.txt" "$folder/licences/libsodium.txt"
cp "$OSTREL_DEPS_PREFIX/licenses/brotli.txt" "$folder/licences/brotli.txt"
cp "$OSTREL_WEBVIEW2_SDK/LICENSE.txt" "$folder/licences/WebView2-LICENSE.txt"
cp "$OSTREL_WEBVIEW2_SDK/NOTICE.txt" "$folder/licences/WebView2-NOTICE.txt"

zip="$build/ostrel-$OSTREL_VERSION-windows-x64.zip"
rm -f "$zip"
(cd "$build" && zip -q -X -r "$zip" Ostrel)

setup="$build/ostrel-$OSTREL_VERSION-setup.exe"
"$root/tools/windows/make-installer.sh" "$folder" "$setup" "$OSTREL_VERSION" "$build/tools/ostrel-close.exe"

rm -f "$setup.minisig"
if [ -n "${OSTREL_UPDATE_SECRET_KEY:-}" ]; then
  minisign -S -s "$OSTREL_UPDATE_SECRET_KEY" -m "$setup" -x "$setup.minisig" \
    -t "file:$(basename "$setup") version:$OSTREL_VERSION" >/dev/null
  echo "package: $(basename "$setup") signed ($(basename "$setup").minisig)"
else
  echo "package: OSTREL_UPDATE_SECRET_KEY not set, the installer is not signed for updates"
fi
echo "package: $(basename "$zip") $(stat -c %s "$zip") bytes, $(basename "$setup") $(stat -c %s "$setup") bytes"
