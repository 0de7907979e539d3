#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages that are missing, through apt-get (with sudo when not root):
#   install-deps.sh run    what building and running the programs and the demo needs, and what the
#                          README's own commands use (sqlite3, ImageMagick's import for screenshots)
#   install-deps.sh package  run, and what CPack needs to make the .deb (dpkg-shlibdeps, file) and
#                          lintian to check it
#   install-deps.sh test   everything: run, package, and what the tests, the sanitizer and fuzz
#                          builds need (the default)
#   install-deps.sh bench  run, and the tools the folder benchmark runs beside the program
#                          (python3, perl's file-rename, mmv)
set -euo pipefail
run=(build-essential cmake pkg-config qt6-base-dev qt6-qpa-plugins qt6-image-formats-plugins libsqlite3-dev
     qt6-translations-l10n fonts-ipafont-gothic xvfb xauth x11-utils imagemagick sqlite3)
package=(dpkg-dev file lintian)
bench=(python3 rename mmv)
# The real shares and drives the tests start themselves (tests/support/real_mounts.h).
test=(libgtest-dev clang libclang-rt-14-dev clang-format desktop-file-utils libfuse3-dev
      samba smbnetfs exfat-fuse exfatprogs ntfs-3g iproute2 fuse3 mount util-linux appstream)
case "${1:-test}" in
  run) packages=("${run[@]}") ;;
  package) packages=("${run[@]}" "${package[@]}") ;;
  test) packages=("${run[@]}" "${package[@]}" "${test[@]}") ;;
  bench) packages=("${run[@]}" "${bench[@]}") ;;
  *) echo "usage: $0 [run|package|test|bench]" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    # No sudo (a fresh Debian whose root has a password): the same step, run once as root.
    echo "sudo is not installed. Install the missing packages as root, then run make again:" >&2
    echo "  su -c 'apt-get update && apt-get install -y --no-install-recommends ${missing[*]}'" >&2
    echo "(or: su -c '$(realpath "$0") ${1:-test}')" >&2
    exit 1
  fi
  sudo="sudo"
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
