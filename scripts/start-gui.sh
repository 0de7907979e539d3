#!/usr/bin/env bash
# Starts a window program on the desktop, or under a virtual X server where there is none.
set -eu
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$@"
fi
echo "No display found: starting under Xvfb (xvfb-run). Set DISPLAY to see the window." >&2
exec xvfb-run -a -s "-screen 0 1280x800x24" "$@"
