#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts the programs under Xvfb on fresh demo folders and saves PNG screenshots:
#   OUT/start.png   the whole screen with tifnamer's window as it opens
#   OUT/named.png   the window after 変換データベース新規作成, インデックス作成 and 変換名 作成
#   OUT/manual/     the pictures of the manual (docs/manual/images), made from the running programs:
#                   window-start.png, window-table.png, window-named.png, window-renamed.png,
#                   box-renamed.png, box-lock.png, window-read-only.png, namebook.png
#   OUT/help-tifnamer.png, help-namebook.png, help-box.png   the help window that F1 opens
#   OUT/help-road.png   the help window at the road of a folder, with its pictures
#   OUT/preview.png, preview-other.png   the whole screen with the scan preview beside the window,
#                   for a scan and for a file that is no TIFF
#   OUT/scale2.png, scale2-scrolled.png   a 1280x800 screen at QT_SCALE_FACTOR=2, smaller than the
#                   window: as it opens, and with its content scrolled to the end
#   OUT/scale2-namebook.png, scale2-help-tifnamer.png, scale2-help-namebook.png, scale2-preview.png
#                   the same screen with namebook, the help window and the scan preview
# usage: scripts/screenshot.sh [BUILD_DIR] [OUT_DIR] [--manual]
# With --manual the manual's pictures are also copied into docs/manual/images.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-build}")
out=$(realpath -m "${2:-$build/screenshots}")
mkdir -p "$out/manual"
# A neutral place, so that the pictures show no build or tool path (Dir1 shows it); it is removed at
# the end, so one that this script did not make is left alone.
root=${TMPDIR:-/tmp}/書類
if [ -e "$root" ] && [ ! -e "$root/.made-by-screenshot" ]; then
  echo "$root exists and was not made by $0: move it away first" >&2
  exit 1
fi
mkdir -p "$root" && touch "$root/.made-by-screenshot"
demo="$root/スキャン"
fresh() { rm -rf "$demo" && "$build/tools/make_demo_folder" "$demo" >/dev/null; }
shot() { # FOLDER OUT.png SHOT
  xvfb-run -a -s "-screen 0 1024x768x24" "$build/tools/window_shot" "$@" >/dev/null
}

fresh
(cd "$demo" && xvfb-run -a -s "-screen 0 800x600x24" sh -c \
  "$build/workbench/tifnamer & pid=\$!; sleep 2; import -window root '$out/start.png'; kill \$pid")
fresh
xvfb-run -a -s "-screen 0 800x600x24" "$build/tools/window_shot" "$demo" "$out/named.png" named

for s in start table named renamed; do
  fresh && shot "$demo" "$out/manual/window-$s.png" "$s"
done
fresh && shot "$demo" "$out/manual/box-renamed.png" box-renamed
fresh && shot "$demo" "$out/manual/box-lock.png" box-lock
fresh && shot "$demo" "$out/manual/window-read-only.png" read-only
nb="$root/namebook"
rm -rf "$nb" && mkdir -p "$nb" && "$build/tools/make_namebook_demo" "$nb/fildb1.mdb" >/dev/null
shot "$nb" "$out/manual/namebook.png" namebook

fresh && shot "$demo" "$out/help-tifnamer.png" help-tifnamer
shot "$nb" "$out/help-namebook.png" help-namebook
rm -rf "$demo" && mkdir -p "$demo" && shot "$demo" "$out/help-box.png" help-box
shot "$demo" "$out/help-road.png" help-road
fresh && xvfb-run -a -s "-screen 0 1280x800x24" "$build/tools/window_shot" "$demo" "$out/preview.png" preview >/dev/null
fresh && xvfb-run -a -s "-screen 0 1280x800x24" "$build/tools/window_shot" "$demo" "$out/preview-other.png" \
  preview-other >/dev/null
for s in screen screen-scrolled; do
  fresh && QT_SCALE_FACTOR=2 xvfb-run -a -s "-screen 0 1280x800x24" "$build/tools/window_shot" "$demo" \
    "$out/scale2${s#screen}.png" "$s" >/dev/null
done
# Every window at scale 2 on a 1280x800 screen, the whole screen each time: each opens inside it.
for s in namebook help-tifnamer help-namebook preview; do
  folder=$demo
  case $s in *namebook) folder=$nb ;; esac
  fresh && QT_SCALE_FACTOR=2 WINDOW_SHOT_SCREEN=1 xvfb-run -a -s "-screen 0 1280x800x24" "$build/tools/window_shot" \
    "$folder" "$out/scale2-$s.png" "$s" >/dev/null
done
rm -rf "$root"

if [ "${3:-}" = "--manual" ]; then
  cp "$out"/manual/*.png "$here/../docs/manual/images/"
  echo "manual pictures copied to docs/manual/images"
fi
echo "screenshots in $out"
