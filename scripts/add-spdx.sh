#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Puts the licence's SPDX line first in every source file git knows of: "// ..." in C and C++ files,
# "# ..." in CMake files, the Makefile and shell scripts (after the #! line, which must stay first).
# Files that have it already are left as they are, so the script may be run again at any time.
#   scripts/add-spdx.sh   (from anywhere in the checkout)
set -euo pipefail
cd "$(git rev-parse --show-toplevel)"
tag="SPDX-License-Identifier: GPL-3.0-or-later"
added=0
add() { # file, comment leader
  local f=$1 line="$2 $tag" tmp
  head -n 3 "$f" | grep -qF -- "$tag" && return 0
  tmp=$(mktemp "$f.spdx.XXXXXX")
  if [ "$(head -c 2 "$f")" = "#!" ]; then
    { head -n 1 "$f"; printf '%s\n' "$line"; tail -n +2 "$f"; } >"$tmp"
  else
    { printf '%s\n' "$line"; cat "$f"; } >"$tmp"
  fi
  chmod --reference="$f" "$tmp"
  mv "$tmp" "$f"
  added=$((added + 1))
}
while IFS= read -r -d '' f; do
  case $f in
    tests/data/*) ;; # fixtures are the files as they come, not sources
    *.cpp | *.h | *.c) add "$f" "//" ;;
    *.sh | *.cmake | */CMakeLists.txt | CMakeLists.txt | Makefile | .ci/run) add "$f" "#" ;;
  esac
done < <(git ls-files -z)
echo "SPDX line added to $added files"
