#!/usr/bin/env bash
# Starts tifnamer under Xvfb on a fresh demo folder and saves PNG screenshots:
#   OUT/start.png   the whole screen with the window as it opens
#   OUT/named.png   the window after 変換データベース新規作成, インデックス作成 and 変換名 作成
# usage: scripts/screenshot.sh [BUILD_DIR] [OUT_DIR]
set -euo pipefail
build=$(realpath "${1:-build}")
out=$(realpath -m "${2:-$build/screenshots}")
mkdir -p "$out"
demo="$build/demo/screenshot"
rm -rf "$demo" && "$build/tools/make_demo_folder" "$demo" >/dev/null
(cd "$demo" && xvfb-run -a -s "-screen 0 800x600x24" sh -c \
  "$build/workbench/tifnamer & pid=\$!; sleep 2; import -window root '$out/start.png'; kill \$pid")
rm -rf "$demo" && "$build/tools/make_demo_folder" "$demo" >/dev/null
xvfb-run -a -s "-screen 0 800x600x24" "$build/tools/window_shot" "$demo" "$out/named.png" named
echo "screenshots in $out"
