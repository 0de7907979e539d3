#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The built programs answer --help, --version and a wrong argument without a display: no DISPLAY,
# no WAYLAND_DISPLAY and no QT_QPA_PLATFORM, so a program that reached the window system would fail.
# Then, offscreen, each started with a folder works in it: tifnamer's current folder (the one its
# lists show) is the folder, and namebook holds that folder's fildb1.mdb open.
#   command_line.sh TIFNAMER NAMEBOOK MAKE_NAMEBOOK_DEMO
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
# The man pages say what --help says: its summary and the folder argument, in both languages.
man=$(cd "$(dirname "$0")/../../docs/man" && pwd)
for prog in "$1" "$2"; do
  name=$(basename "$prog")
  help=$(env -u DISPLAY -u WAYLAND_DISPLAY "$prog" --help)
  summary=$(sed -n 2p <<<"$help")
  folder=$(sed -n 's/^  フォルダ *//p' <<<"$help")
  for page in "$man/$name.1" "$man/ja/$name.1"; do
    if grep -qF -- "$summary" "$page" && grep -qF -- "${folder%%（*}" "$page"; then
      echo "ok: $page says what --help says"
    else
      echo "FAIL: $page lacks the help's \"$summary\" or \"${folder%%（*}\""
      fails=$((fails + 1))
    fi
  done
done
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
  check "$prog" 2 "はフォルダ" "$tmp/file.tif"
done
check "$1" 2 "'--version' の後が予期せぬ値です" --version=3 # Qt's own parser text, in Japanese
# Waits (at most about 30 s) until the program has done what `test` looks for, then ends it.
started_in() { # description, test command, program, arguments...
  local what=$1 probe=$2
  shift 2
  QT_QPA_PLATFORM=offscreen "$@" >/dev/null 2>&1 </dev/null &
  local pid=$! i=0 ok=1
  while [ $i -lt 300 ]; do
    if $probe $pid; then ok=0; break; fi
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
    i=$((i + 1))
  done
  kill $pid 2>/dev/null
  wait $pid 2>/dev/null
  if [ $ok -eq 0 ]; then echo "ok: $what"; else echo "FAIL: $what"; fails=$((fails + 1)); fi
}
mkdir "$tmp/scans dir"
in_scans() { [ "$(readlink "/proc/$1/cwd")" = "$tmp/scans dir" ]; }
started_in "tifnamer works in the folder given" in_scans "$1" "$tmp/scans dir"
"$3" "$tmp/b/fildb1.mdb" >/dev/null
holds_db() { ls -l "/proc/$1/fd" 2>/dev/null | grep -qF -- "$tmp/b/fildb1.mdb"; }
started_in "namebook opens the given folder's fildb1.mdb" holds_db "$2" "$tmp/b"
# What a file manager hands over for fildb1.mdb: the file itself.
started_in "namebook opens the fildb1.mdb given" holds_db "$2" "$tmp/b/fildb1.mdb"

echo "$fails failed"
[ "$fails" -eq 0 ]
