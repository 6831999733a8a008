#!/usr/bin/env bash
# Builds the .deb from the build folder's CPack settings into a temporary folder and checks it as
# Debian's tools do: lintian reports no error (its warnings may stay), the desktop entry inside it
# validates without a single remark, and the machine-readable copyright file is where Debian looks.
# Usage: check-deb.sh BUILD_DIR APP_IDENTIFIER
set -euo pipefail
build=$1
id=$2
work=$(mktemp -d /tmp/chimewell-deb.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "check-deb: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log" >&2; fail "cpack could not build the package"; }
deb=$(find "$work/out" -maxdepth 1 -name 'chimewell_*.deb')
[ -n "$deb" ] && [ "$(echo "$deb" | wc -l)" = 1 ] || fail "expected one chimewell_*.deb, found: ${deb:-none}"

lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1 \
  || { cat "$work/lintian.txt" >&2; fail "lintian found errors in $(basename "$deb")"; }

dpkg-deb -x "$deb" "$work/root"
entry="$work/root/usr/share/applications/$id.desktop"
[ -f "$entry" ] || fail "the package has no usr/share/applications/$id.desktop"
remarks=$(desktop-file-validate "$entry" 2>&1) || fail "the desktop entry does not validate: $remarks"
[ -z "$remarks" ] || fail "desktop-file-validate has remarks on the entry: $remarks"

copyright="$work/root/usr/share/doc/chimewell/copyright"
[ -f "$copyright" ] || fail "the package has no usr/share/doc/chimewell/copyright"
head -n1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  || fail "the copyright file is not in the machine-readable format"

echo "check-deb: ok ($(basename "$deb"); lintian: $(grep -c '^W: ' "$work/lintian.txt" || true) warnings)"
