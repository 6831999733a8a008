#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR and checks the desktop integration as a desktop would
# see it: the program, a valid desktop entry whose Exec and Icon resolve, the icons at the sizes their
# folders claim, valid AppStream metadata that launches that entry, and the copyright file. Entry and
# metadata must carry the identifier the program registers with the session, or desktops cannot match
# its windows to them.
# Usage: check-install.sh BUILD_DIR APP_IDENTIFIER
set -euo pipefail
build=$1
id=$2
dest=$(mktemp -d /tmp/chimewell-install.XXXXXX)
trap 'rm -rf "$dest"' EXIT
fail() { echo "check-install: $*" >&2; exit 1; }

DESTDIR="$dest" cmake --install "$build" --prefix /usr >/dev/null
root="$dest/usr"
share="$root/share"

[ -x "$root/bin/chimewell" ] || fail "the program is not installed as bin/chimewell"

entry="$share/applications/$id.desktop"
[ -f "$entry" ] || fail "no desktop entry named $id.desktop"
[ "$(ls "$share/applications")" = "$id.desktop" ] || fail "other desktop entries: $(ls "$share/applications")"
# Hints count too: one of them is two main categories, which menus may list twice.
remarks=$(desktop-file-validate "$entry" 2>&1) || fail "the desktop entry does not validate: $remarks"
[ -z "$remarks" ] || fail "desktop-file-validate has remarks on the entry: $remarks"
value() { sed -n "s/^$1=//p" "$entry" | head -n1; }
[ "$(value Name)" = Chimewell ] || fail "desktop entry Name is '$(value Name)'"
[ -x "$root/bin/$(value Exec | cut -d' ' -f1)" ] || fail "desktop entry Exec '$(value Exec)' is not the installed program"
[ "$(value Terminal)" = false ] || fail "desktop entry asks for a terminal"
# The program names itself "chimewell" (WM_CLASS on X11) whatever the file it was started from.
[ "$(value StartupWMClass)" = chimewell ] || fail "desktop entry StartupWMClass is '$(value StartupWMClass)'"
icon=$(value Icon)

for size in 32 128 256; do
  png="$share/icons/hicolor/${size}x${size}/apps/$icon.png"
  [ -f "$png" ] || fail "no ${size}x${size} icon named $icon"
  # Width and height are the big-endian words at bytes 16 and 20 of a PNG.
  read -r width height < <(od -An -tu1 -j16 -N8 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
  [ "$width" = "$size" ] && [ "$height" = "$size" ] || fail "$png is ${width}x${height}"
done

metainfo="$share/metainfo/$id.metainfo.xml"
[ -f "$metainfo" ] || fail "no AppStream metadata named $id.metainfo.xml"
appstreamcli validate --no-net "$metainfo" >/dev/null || { appstreamcli validate --no-net "$metainfo"; fail "the metadata does not validate"; }
grep -q "<id>$id</id>" "$metainfo" || fail "the metadata's id is not $id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" \
  || fail "the metadata does not launch $id.desktop"
copyright="$share/doc/chimewell/copyright"
[ -f "$copyright" ] || fail "no copyright file at share/doc/chimewell/copyright"
# The changelog's latest entry is this version's: a new version needs its entry.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -f "$share/doc/chimewell/changelog.gz" ] || fail "no changelog at share/doc/chimewell/changelog.gz"
latest=$(gzip -dc "$share/doc/chimewell/changelog.gz" | sed -n 1p)
[[ $latest == "chimewell ($version) "* ]] || fail "the changelog's latest entry is '$latest', not version $version"
# The pages' runtime packages are compiled into the program: each needs its paragraph there.
for package in $(python3 -c 'import json, sys; print(*json.load(open(sys.argv[1]))["dependencies"])' \
  "$(dirname "$0")/../../pages/package.json"); do
  scope=${package%%/*}
  [[ $package == @* ]] && covered="pages/node_modules/$scope/" || covered="pages/node_modules/$package/"
  grep -q "^Files: .*$covered" "$copyright" || fail "the copyright file has no paragraph for $package"
done
echo "check-install: ok ($(find "$dest" -type f | wc -l) files)"
