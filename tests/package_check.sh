#!/usr/bin/env bash
# Builds the Debian package from the build folder and checks what apt will
# read: the library dependencies found in the binary and the run-time ones
# named by hand, the installed layout under /usr, and what lintian says of it
# (nothing at the level of warnings or errors).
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
recommends=$(dpkg-deb -f "$deb" Recommends)
tr ',' '\n' <<<"$recommends" | grep -q "^ *qt6-wayland\b" || fail "Recommends lacks qt6-wayland: $recommends"
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/zorvant ./usr/share/applications/org.example.Zorvant.desktop \
            ./usr/share/metainfo/org.example.Zorvant.metainfo.xml ./usr/share/man/man1/zorvant.1.gz \
            ./usr/share/doc/zorvant/copyright ./usr/share/doc/zorvant/changelog.gz \
            ./usr/share/icons/hicolor/256x256/apps/org.example.Zorvant.png; do
  grep -qx "$path" <<<"$contents" || fail "the package lacks $path"
done
# The change log's latest entry is this version.
logged=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/zorvant/changelog.gz | gzip -dc | sed -n '1s/^zorvant (\([^)]*\)).*/\1/p')
[ "$logged" = "$(dpkg-deb -f "$deb" Version)" ] || fail "the change log's latest version is '$logged', the package's $(dpkg-deb -f "$deb" Version)"

# No overrides: should one ever be needed, it goes into the package with its
# reason written beside it.
command -v lintian >/dev/null || fail "lintian is not installed (tools/setup.sh --test installs it)"
lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$out/lintian.log" 2>&1 ||
  { cat "$out/lintian.log"; fail "lintian"; }
[ -s "$out/lintian.log" ] && { echo "lintian (below warnings):"; cat "$out/lintian.log"; }
echo "$(basename "$deb"): $(stat -c %s "$deb") bytes; Depends: $depends"
echo "PASS"
