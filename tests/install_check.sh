#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a desktop reads
# there: the desktop entry and the metainfo pass their validators and name
# each other, the icon the entry names exists at the theme's sizes, the manual
# page formats without warnings, and the installed program runs.
set -uo pipefail
build=$(cd "${1:?build folder}" && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install"

apps="$prefix/share/applications"
desktop=$(ls "$apps"/*.desktop 2>/dev/null)
[ "$(echo "$desktop" | wc -w)" -eq 1 ] || fail "expected one desktop entry, found: $desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate"
id=$(basename "$desktop" .desktop)

metainfo="$prefix/share/metainfo/$id.metainfo.xml"
[ -f "$metainfo" ] || fail "no metainfo named after the desktop entry ($id)"
appstreamcli validate --no-net "$metainfo" >/dev/null || { appstreamcli validate --no-net "$metainfo"; fail "appstreamcli validate"; }
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "the metainfo does not launch $id.desktop"

value() { sed -n "s/^$1=//p" "$desktop"; }
read -r program arg <<<"$(value Exec)"
[ -x "$prefix/bin/$program" ] || fail "Exec names $program, not installed in bin"
[ "$arg" = "%f" ] || fail "Exec passes $arg, not one file"
icon=$(value Icon)
for size in 16 22 24 32 48 64 128 256; do
  png="$prefix/share/icons/hicolor/${size}x${size}/apps/$icon.png"
  [ -f "$png" ] || fail "no ${size}x${size} icon named $icon"
  [ "$(identify -format '%wx%h' "$png")" = "${size}x${size}" ] || fail "$png is not ${size}x${size}"
done
for type in image/jpeg image/bmp image/vnd.microsoft.icon image/wmf image/emf; do
  value MimeType | tr ';' '\n' | grep -qx "$type" || fail "the desktop entry does not offer $type"
done

page="$prefix/share/man/man1/$program.1.gz"
[ -f "$page" ] || fail "no manual page"
warnings=$(gzip -dc "$page" | groff -man -Tutf8 -ww -z 2>&1)
[ -z "$warnings" ] || fail "the manual page: $warnings"

version=$("$prefix/bin/$program" --version) || fail "the installed program does not run"
echo "installed: $version"
echo "PASS"
