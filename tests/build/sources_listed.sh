#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Fails when a .cpp file is in no source list: each is named, by its path from the folder of the
# nearest CMakeLists.txt above it, in that CMakeLists.txt (nothing is globbed, so a file nobody
# listed would quietly not be built or not be run).
# Usage: sources_listed.sh SOURCE_DIR
set -uo pipefail
cd "$1" || exit 2
missing=0
while IFS= read -r file; do
  dir=$(dirname "$file")
  while [ ! -f "$dir/CMakeLists.txt" ] && [ "$dir" != . ]; do
    dir=$(dirname "$dir")
  done
  rel=${file#"$dir"/}
  if ! grep -Eq "(^|[[:space:](])$(printf '%s' "$rel" | sed 's/[.]/[.]/g')([[:space:])]|$)" "$dir/CMakeLists.txt"; then
    echo "not in $dir/CMakeLists.txt: $file"
    missing=1
  fi
done < <(find platform workbench viewer tests bench tools -name '*.cpp' | sort)
exit $missing
