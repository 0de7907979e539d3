#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Renders the PNG icons of desktop/icons from their SVG sources (run after changing an SVG; the
# PNGs are kept in the repository so that a build needs no SVG renderer). Needs rsvg-convert
# (Debian: librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/../desktop/icons"
for icon in tifnamer namebook; do
  for size in 16 24 32 48 64 128 256; do
    mkdir -p "png/$size"
    rsvg-convert -w "$size" -h "$size" "$icon.svg" -o "png/$size/$icon.png"
  done
done
echo "icons written under $(pwd)/png"
