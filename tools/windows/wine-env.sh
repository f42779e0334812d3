# Sourced by the Windows test scripts: a fresh Wine prefix of their own,
# quiet, headless, without Mono or Gecko, fast-fail ending the program
# instead of waiting for a debugger.
#   wine_prefix DIR   makes DIR a fresh prefix and exports WINEPREFIX
#   wine_run EXE ARGS runs a 64-bit program, its exit status passed through
#   wine_stop         ends the prefix's wineserver
WINE64="${OSTREL_WINE64:-/usr/lib/wine/wine64}"
[ -x "$WINE64" ] || WINE64="$(command -v wine64 || true)"
WINESERVER="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
# No Mono, Gecko, debugger, nor menu entries written to the Linux desktop.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d;winemenubuilder.exe=d"
export WINEDEBUG="${WINEDEBUG:--all}"

wine_prefix() {
  rm -rf "$1" && mkdir -p "$1"
  WINEPREFIX="$(cd "$1" && pwd)"
  export WINEPREFIX
  "$WINE64" wineboot --init >/dev/null 2>&1
}
wine_run() { "$WINE64" "$@"; }
wine_stop() { [ -n "${WINEPREFIX:-}" ] && "$WINESERVER" -k 2>/dev/null; true; }
