#!/usr/bin/env bash
# Made the minisign fixtures of the Windows unit tests once, with the real
# minisign tool (tests/windows/fixtures/minisign/, committed): two key
# pairs, a file with bytes that text-mode reading would change, and its
# signatures. The secret keys are thrown away. Not run by the build.
set -euo pipefail
out="$(cd "$(dirname "$0")/../.." && pwd)/tests/windows/fixtures/minisign"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"
printf 'Ostrel update\r\nline two\n\032after a Ctrl-Z\0and a NUL\n' > "$out/file"
minisign -G -W -p "$out/a.pub" -s "$tmp/a.key" >/dev/null
minisign -G -W -p "$out/b.pub" -s "$tmp/b.key" >/dev/null
minisign -S -s "$tmp/a.key" -m "$out/file" -x "$out/file.ed" -t 'file:ostrel-setup.exe' >/dev/null
minisign -S -l -s "$tmp/a.key" -m "$out/file" -x "$out/file.legacy" -t 'file:ostrel-setup.exe' >/dev/null
minisign -S -s "$tmp/b.key" -m "$out/file" -x "$out/file.b" -t 'file:ostrel-setup.exe' >/dev/null
