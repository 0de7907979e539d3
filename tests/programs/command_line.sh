#!/usr/bin/env bash
# The built programs answer --help, --version and a wrong argument without a display: no DISPLAY,
# no WAYLAND_DISPLAY and no QT_QPA_PLATFORM, so a program that reached the window system would fail.
#   command_line.sh TIFNAMER NAMEBOOK
set -u
fails=0
check() { # program, wanted exit code, wanted text on stdout or stderr, arguments...
  local prog=$1 code=$2 want=$3
  shift 3
  local out rc
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prog" "$@" 2>&1 </dev/null)
  rc=$?
  if [ "$rc" -ne "$code" ] || ! grep -qF -- "$want" <<<"$out"; then
    echo "FAIL: $(basename "$prog") $* -> exit $rc (want $code), output:"
    echo "$out"
    fails=$((fails + 1))
  else
    echo "ok: $(basename "$prog") $* -> exit $rc"
  fi
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/a" "$tmp/b"
touch "$tmp/file.tif"
for prog in "$1" "$2"; do
  name=$(basename "$prog")
  check "$prog" 0 "使い方: $name" --help
  check "$prog" 0 "$name " --version
  check "$prog" 2 "オプション「--bogus」はありません" --bogus
  check "$prog" 2 "フォルダは一つだけ指定できます" "$tmp/a" "$tmp/b"
  check "$prog" 2 "はフォルダではありません" "$tmp/file.tif"
done
echo "$fails failed"
[ "$fails" -eq 0 ]
