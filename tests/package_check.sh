#!/usr/bin/env bash
# Builds the Debian package from the build folder and checks what apt will
# read: the library dependencies found in the binary and the run-time ones
# named by hand, and the installed layout under /usr.
set -uo pipefail
build=$(cd "${1:?build folder}" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log"; fail "cpack"; }
deb=$(ls "$out"/zorvant_*.deb 2>/dev/null)
[ -f "$deb" ] || fail "no package in $(ls "$out")"

depends=$(dpkg-deb -f "$deb" Depends)
for need in libqt6widgets6 libqt6gui6 libjpeg62-turbo libuemf0 libc6 qt6-qpa-plugins fonts-dejavu-core; do
  tr ',' '\n' <<<"$depends" | grep -q "^ *$need\b" || fail "Depends lacks $need: $depends"
done
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/zorvant ./usr/share/applications/org.example.Zorvant.desktop \
            ./usr/share/metainfo/org.example.Zorvant.metainfo.xml ./usr/share/man/man1/zorvant.1 \
            ./usr/share/icons/hicolor/256x256/apps/org.example.Zorvant.png; do
  grep -qx "$path" <<<"$contents" || fail "the package lacks $path"
done
echo "$(basename "$deb"): $(stat -c %s "$deb") bytes; Depends: $depends"
echo "PASS"
