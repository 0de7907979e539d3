#!/usr/bin/env bash
# Installs the Debian packages that are missing, through apt-get (with sudo when not root):
#   install-deps.sh run    what building and running the programs and the demo needs, and what the
#                          README's own commands use (sqlite3, ImageMagick's import for screenshots)
#   install-deps.sh test   all of run, and what the tests, the sanitizer and fuzz builds and the
#                          .deb need (the default)
set -euo pipefail
run=(build-essential cmake pkg-config qt6-base-dev qt6-qpa-plugins libsqlite3-dev qt6-translations-l10n
     fonts-ipafont-gothic xvfb xauth x11-utils imagemagick sqlite3)
test=(libgtest-dev libbenchmark-dev clang libclang-rt-14-dev desktop-file-utils dpkg-dev file)
case "${1:-test}" in
  run) packages=("${run[@]}") ;;
  test) packages=("${run[@]}" "${test[@]}") ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
