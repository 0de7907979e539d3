#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts a window program on the desktop. Where there is no display it says so, starts the program
# under a virtual X server (Xvfb), saves a picture of its window to SHOT and stops it.
#   start-gui.sh SHOT.png PROGRAM [ARGUMENTS...]
set -eu
shot=$1
shift
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$@"
fi
echo "No display found (DISPLAY and WAYLAND_DISPLAY are unset): starting $(basename "$1") under Xvfb" \
     "to take a picture of its window instead." >&2
mkdir -p "$(dirname "$shot")"
rm -f "$shot"
# Inside the virtual server: wait for the program's window (its WM_CLASS names the program), let
# it paint, take the picture, end the program.
export SHOT=$shot PROGRAM_CLASS=$(basename "$1")
xvfb-run -a -s "-screen 0 1280x800x24" sh -c '
  "$@" & pid=$!
  i=0
  while [ $i -lt 100 ]; do
    win=$(xwininfo -root -tree 2>/dev/null | grep -F "(\"$PROGRAM_CLASS\" " | grep -v " 1x1+" | head -n1 | awk "{print \$1}")
    [ -n "$win" ] && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1; i=$((i + 1))
  done
  status=1
  if [ -n "$win" ]; then sleep 1; import -window "$win" "$SHOT" && status=0; fi
  kill $pid 2>/dev/null; wait $pid 2>/dev/null
  exit $status' sh "$@" || { echo "Could not take a picture of the window." >&2; exit 1; }
echo "Picture of the window: $shot"
