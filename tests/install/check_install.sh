#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build into a temporary prefix and checks what a desktop needs of it: both programs
# in bin/, their menu entries accepted by desktop-file-validate, their icons, the file managers'
# entries for a folder, the AppStream metainfo (appstreamcli validate), the man pages in English
# and Japanese, the licence and the changelog.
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
grep -qx "MimeType=inode/directory;" "$prefix/share/applications/tifnamer.desktop" ||
  fail "tifnamer.desktop does not take a folder (MimeType=inode/directory;)"
grep -q "^MimeType=.*application/vnd.ms-access;" "$prefix/share/applications/namebook.desktop" ||
  fail "namebook.desktop does not take fildb1.mdb (application/vnd.ms-access)"
dolphin=$prefix/share/kio/servicemenus/tifnamer.desktop
nemo=$prefix/share/nemo/actions/tifnamer.nemo_action
{ grep -qx "MimeType=inode/directory;" "$dolphin" && grep -qx "Exec=tifnamer %f" "$dolphin"; } ||
  fail "Dolphin's service menu entry missing or wrong: $dolphin"
{ grep -qx "Extensions=dir;" "$nemo" && grep -q "^Exec=tifnamer " "$nemo"; } || fail "Nemo's action missing or wrong: $nemo"
metainfo=$prefix/share/metainfo/org.tifnamer.tifnamer.metainfo.xml
if [ ! -f "$metainfo" ]; then
  fail "share/metainfo/org.tifnamer.tifnamer.metainfo.xml not installed"
elif command -v appstreamcli >/dev/null; then
  # No network: the screenshots' addresses are not fetched. Infos count as findings too.
  report=$(appstreamcli validate --no-net --pedantic "$metainfo" 2>&1) || fail "appstreamcli validate: $report"
  grep -q "Validation was successful.$" <<<"$report" || fail "appstreamcli validate: $report"
  echo "appstreamcli validate: $report"
else
  echo "appstreamcli not found (Debian package appstream): metainfo not validated"
fi
for page in man/man1/tifnamer.1.gz man/man1/namebook.1.gz man/ja/man1/tifnamer.1.gz man/ja/man1/namebook.1.gz; do
  [ -f "$prefix/share/$page" ] || fail "share/$page not installed"
done
[ -f "$prefix/share/doc/tifnamer/copyright" ] || fail "share/doc/tifnamer/copyright not installed"
[ -f "$prefix/share/doc/tifnamer/changelog.gz" ] || fail "share/doc/tifnamer/changelog.gz not installed"
echo "installed into $prefix: $(cd "$prefix" && find . -type f | wc -l) files"
echo "$fails failed"
[ "$fails" -eq 0 ]
