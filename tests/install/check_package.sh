#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the .deb from the build (CPack, into a temporary folder) and lets lintian judge it as Debian
# would: any error or warning fails; info tags are shown.
#   check_package.sh BUILD_DIR   (exit 77: skipped, lintian or dpkg-shlibdeps missing)
set -euo pipefail
build=$1
for tool in lintian dpkg-shlibdeps cpack; do
  if ! command -v $tool >/dev/null; then
    echo "SKIPPED: $tool not found (scripts/install-deps.sh test installs lintian and dpkg-dev)"
    exit 77
  fi
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; exit 1; }
deb=$(ls "$out"/*.deb)
echo "lintian $(lintian --version | awk '{print $2}') on $(basename "$deb"):"
# Root is how CI runs; lintian's remark about it is no finding.
report=$(lintian --pedantic --display-info --fail-on error,warning "$deb" 2>&1) && rc=0 || rc=$?
report=$(grep -v '^running with root privileges' <<<"$report" || true)
echo "${report:-(no tags)}"
exit $rc
