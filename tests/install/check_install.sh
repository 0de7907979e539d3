#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a desktop needs of it: both programs
# in bin/, their menu entries accepted by desktop-file-validate, and their icons.
#   check_install.sh BUILD_DIR   (exit 77: skipped, desktop-file-validate missing)
set -euo pipefail
build=$1
if ! command -v desktop-file-validate >/dev/null; then
  echo "SKIPPED: desktop-file-validate not found (Debian package desktop-file-utils; scripts/install-deps.sh test installs it)"
  exit 77
fi
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
for prog in tifnamer namebook; do
  [ -x "$prefix/bin/$prog" ] || fail "bin/$prog not installed"
  entry=$prefix/share/applications/$prog.desktop
  if [ ! -f "$entry" ]; then
    fail "share/applications/$prog.desktop not installed"
    continue
  fi
  # Errors and warnings fail; hints (two main categories, as asked for) do not.
  report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate rejects $prog.desktop: $report"
  if grep -qE ': (error|warning):' <<<"$report"; then fail "$prog.desktop: $report"; fi
  grep -qx "Exec=$prog %f" "$entry" || fail "$prog.desktop: Exec is not '$prog %f'"
  grep -qx "Categories=Office;Utility;" "$entry" || fail "$prog.desktop: Categories"
  grep -q '^Name\[ja\]=.*[^ -~]' "$entry" || fail "$prog.desktop: no Japanese Name[ja]"
  grep -q '^Comment\[ja\]=.*[^ -~]' "$entry" || fail "$prog.desktop: no Japanese Comment[ja]"
  grep -qx "Icon=$prog" "$entry" || fail "$prog.desktop: Icon"
  [ -f "$prefix/share/icons/hicolor/scalable/apps/$prog.svg" ] || fail "$prog.svg not installed"
  for size in 16 32 48 256; do
    png=$prefix/share/icons/hicolor/${size}x${size}/apps/$prog.png
    if [ ! -f "$png" ]; then fail "$prog.png ${size}x${size} not installed"; continue; fi
    # The PNG's own header says its width and height (bytes 16-23).
    dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3*256+$4 "x" $7*256+$8}')
    [ "$dims" = "${size}x${size}" ] || fail "$png is $dims"
  done
done
echo "installed into $prefix: $(cd "$prefix" && find . -type f | wc -l) files"
echo "$fails failed"
[ "$fails" -eq 0 ]
