#!/usr/bin/env bash
# Builds the C libraries the Windows program links statically (libsodium
# and Brotli) from Debian's own source packages, for x86_64-w64-mingw32,
# into $1 (the Windows build folder's deps/). Each library is built once
# per source version and reused by later builds.
#
# The sources come through apt: `apt-get source` checks them against the
# signed archive as it downloads them. The deb-src entries are made at run
# time from this machine's own apt sources, in a private apt state, so the
# machine's configuration is left alone.
set -euo pipefail
DEPS="$(mkdir -p "$1" && cd "$1" && pwd)"
PREFIX="$DEPS/prefix"
TRIPLE=x86_64-w64-mingw32
JOBS="$(nproc)"
mkdir -p "$PREFIX/include" "$PREFIX/lib"

APT_DIR="$DEPS/apt"
apt_opts=(-o "Dir::Etc::SourceList=$APT_DIR/sources.list" -o "Dir::Etc::SourceParts=$APT_DIR/parts"
          -o "Dir::State::Lists=$APT_DIR/lists" -o "Dir::Cache=$APT_DIR/cache" -o Debug::NoLocking=1)
[ "$(id -u)" -eq 0 ] && apt_opts+=(-o APT::Sandbox::User=root)

# Source entries beside each binary entry of the machine's apt sources.
prepare_apt() {
  [ -f "$APT_DIR/ready" ] && [ -z "$(find "$APT_DIR/ready" -mmin +1440)" ] && return 0
  rm -rf "$APT_DIR"
  mkdir -p "$APT_DIR/parts" "$APT_DIR/lists/partial" "$APT_DIR/cache/archives/partial"
  : > "$APT_DIR/sources.list"
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >> "$APT_DIR/sources.list"
  fi
  for f in /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >> "$APT_DIR/sources.list"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    sed 's/^Types:.*\bdeb\b.*$/Types: deb-src/' "$f" > "$APT_DIR/parts/$(basename "$f")"
  done
  apt-get "${apt_opts[@]}" -qq update
  touch "$APT_DIR/ready"
}

# Unpacks the newest served version of source package $1 into $DEPS/src/
# and prints its folder. The security suite's newest revision is not
# always served; the next version listed is taken then.
fetch_source() {
  local pkg="$1" version dir
  mkdir -p "$DEPS/src"
  for version in $(apt-cache "${apt_opts[@]}" showsrc "$pkg" | sed -n 's/^Version: //p' | sort -Vr -u); do
    dir="$DEPS/src/$pkg-$version"
    if [ -f "$dir/.unpacked" ]; then echo "$dir"; return 0; fi
    rm -rf "$dir" "$DEPS/src/dl" && mkdir -p "$DEPS/src/dl"
    if (cd "$DEPS/src/dl" &&
        apt-get "${apt_opts[@]}" -qq source "$pkg=$version" 2>&1 | grep -v '^dpkg-source: info:' >&2
        exit "${PIPESTATUS[0]}"); then
      local unpacked
      unpacked=$(find "$DEPS/src/dl" -mindepth 1 -maxdepth 1 -type d | head -n1)
      mv "$unpacked" "$dir" && touch "$dir/.unpacked"
      rm -rf "$DEPS/src/dl"
      echo "$dir"
      return 0
    fi
    echo "deps: $pkg $version is not served, trying the next version" >&2
  done
  echo "deps: no source of $pkg could be fetched" >&2
  return 1
}

# A library's build failed: the end of its log, then the end of this script.
# (Its own output is kept in a log: the libraries' build warnings are not
# this project's, and the test command fails on the project's.)
failed() {
  echo "deps: the build failed; the end of $1:" >&2
  tail -n 40 "$1" >&2
  exit 1
}

# Whether $1 was built from source folder $2 already.
built() { [ -f "$PREFIX/.built-$1" ] && [ "$(cat "$PREFIX/.built-$1")" = "$(basename "$2")" ]; }

build_sodium() {
  local src="$1"
  built libsodium "$src" && return 0
  echo "deps: building $(basename "$src") for Windows"
  rm -rf "$DEPS/build-sodium" && cp -a "$src" "$DEPS/build-sodium"
  (cd "$DEPS/build-sodium" && autoreconf -fi &&
    CC="$TRIPLE-gcc-posix" AR="$TRIPLE-ar" RANLIB="$TRIPLE-ranlib" CFLAGS="-O2" \
      ./configure --host="$TRIPLE" --prefix="$PREFIX" --disable-shared --enable-static \
      --disable-ssp --enable-minimal=no &&
    make -j"$JOBS" && make install) > "$DEPS/build-sodium.log" 2>&1 || failed "$DEPS/build-sodium.log"
  basename "$src" > "$PREFIX/.built-libsodium"
}

build_brotli() {
  local src="$1"
  built brotli "$src" && return 0
  echo "deps: building $(basename "$src") for Windows"
  rm -rf "$DEPS/build-brotli"
  (cmake -S "$src" -B "$DEPS/build-brotli" -DCMAKE_BUILD_TYPE=Release \
     -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER="$TRIPLE-gcc-posix" \
     -DCMAKE_RC_COMPILER="$TRIPLE-windres" -DBROTLI_DISABLE_TESTS=ON -Wno-dev -Wno-deprecated &&
   cmake --build "$DEPS/build-brotli" -j"$JOBS" --target brotlienc-static brotlidec-static brotlicommon-static) \
    > "$DEPS/build-brotli.log" 2>&1 || failed "$DEPS/build-brotli.log"
  rm -rf "$PREFIX/include/brotli"
  cp -a "$src/c/include/brotli" "$PREFIX/include/brotli"
  for lib in common dec enc; do
    cp "$DEPS/build-brotli/libbrotli$lib-static.a" "$PREFIX/lib/libbrotli$lib.a"
  done
  basename "$src" > "$PREFIX/.built-brotli"
}

# A library is rebuilt only when its build is missing.
need() { ! [ -f "$PREFIX/.built-$1" ] || ! [ -d "$DEPS/src/$(cat "$PREFIX/.built-$1")" ]; }
if need libsodium; then prepare_apt; src=$(fetch_source libsodium); build_sodium "$src"; fi
if need brotli; then prepare_apt; src=$(fetch_source brotli); build_brotli "$src"; fi
sodium_src="$DEPS/src/$(cat "$PREFIX/.built-libsodium")"
brotli_src="$DEPS/src/$(cat "$PREFIX/.built-brotli")"

# The licences the program carries.
mkdir -p "$PREFIX/licenses"
cp "$sodium_src/LICENSE" "$PREFIX/licenses/libsodium.txt"
cp "$brotli_src/LICENSE" "$PREFIX/licenses/brotli.txt"
