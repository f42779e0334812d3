# Sourced by the Windows test scripts: a fresh Wine prefix of their own,
# quiet, headless, without Mono or Gecko, fast-fail ending the program
# instead of waiting for a debugger.
#   wine_prefix DIR   makes DIR a fresh prefix and exports WINEPREFIX
#   wine_run EXE ARGS runs a 64-bit program, its exit status passed through
#   wine_stop         ends the prefix's wineserver
# Wine links the Windows user's Desktop, Documents, Downloads… to folders
# of $HOME when it makes a prefix: each prefix has a home of its own inside
# it (DIR/home), given to Wine alone, so nothing a program saves there
# reaches the user's own folders.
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
  local f
  for f in Desktop Documents Downloads Music Pictures Videos Templates; do mkdir -p "$WINEPREFIX/home/$f"; done
  wine_run wineboot --init >/dev/null 2>&1
}
wine_run() {
  local home="$WINEPREFIX/home"
  env $(env | sed -n 's/^\(XDG_[A-Z]*_DIR\)=.*/-u \1/p') HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" "$WINE64" "$@"
}
wine_stop() { [ -n "${WINEPREFIX:-}" ] && "$WINESERVER" -k 2>/dev/null; true; }
