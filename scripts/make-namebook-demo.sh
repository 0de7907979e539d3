#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes a small ready-made fildb1.mdb for namebook at PATH (the file must not exist yet).
#   make-namebook-demo.sh PATH [MAKER]
# MAKER is the built tools/make_namebook_demo; by default the one in build/ beside this script.
# No sqlite3 command is needed.
set -eu
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 PATH [MAKER]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
maker=${2:-$here/../build/tools/make_namebook_demo}
if [ ! -x "$maker" ]; then
  echo "$maker not found: build it first (cmake --build BUILD --target make_namebook_demo)" >&2
  exit 1
fi
mkdir -p "$(dirname "$1")"
exec "$maker" "$1"
