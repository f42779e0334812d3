#!/usr/bin/env bash
# Makes the Windows installer of a ready-to-run folder with NSIS:
#   make-installer.sh FOLDER OUTFILE VERSION CLOSE_HELPER
# (platform/windows/installer/ostrel.nsi). Also used by the installer
# tests, with folders of their own.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
folder="$(cd "$1" && pwd)"
outfile="$2"
version="$3"
helper="$4"
list=$(mktemp --suffix=.nsh)
trap 'rm -f "$list"' EXIT
# What uninstalling removes: the folder's files, then its folders, deepest
# first.
(cd "$folder"
 find . -type f | sed 's|^\./||' | sort | while IFS= read -r f; do
   printf 'Delete "$INSTDIR\\%s"\n' "${f//\//\\}"
 done
 find . -mindepth 1 -type d | sed 's|^\./||' | sort -r | while IFS= read -r d; do
   printf 'RMDir "$INSTDIR\\%s"\n' "${d//\//\\}"
 done) > "$list"
# The oldest WebView2 runtime the program starts with, from its own check.
runtime=$(sed -n 's/.*kMinimumRuntime = L"\([0-9.]*\)";.*/\1/p' "$root/platform/windows/webview_host.h")
[ -n "$runtime" ] || { echo "make-installer: no kMinimumRuntime in platform/windows/webview_host.h" >&2; exit 1; }
makensis -V2 -INPUTCHARSET UTF8 -WX \
  -DVERSION="$version" -DSOURCE="$folder" -DCLOSE_HELPER="$helper" -DWEBVIEW2_MIN_VERSION="$runtime" \
  -DICON="$root/context/icons/icon.ico" -DOUTFILE="$outfile" -DUNINSTALL_LIST="$list" \
  "$root/platform/windows/installer/ostrel.nsi"
