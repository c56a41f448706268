#!/usr/bin/env bash
# Each folder includes only from the layers below it, so a decoder can be
# fuzzed, benchmarked and reused without a window:
#   platform <- codecs <- display <- browse, interact <- app
# browse and interact sit side by side and include neither of each other.
# A file of display, browse or interact that defines handlers (methods of the
# one form) may include the form itself and the controls of the window's
# folders. Includes are named from the tree's root, never with "../". Also: no
# product file grows past 700 lines, and a class lets only what its own files
# define at its private members.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 1
status=0
fail() {
  echo "FAIL: $*"
  status=1
}

# folder, then the folders its files must not include
rules=(
  "platform codecs display browse interact app"
  "codecs display browse interact app"
  "display browse interact app"
  "browse interact app"
  "interact browse app"
  "app"
)
include='#[[:space:]]*include[[:space:]]*["<]'

for rule in "${rules[@]}"; do
  read -r folder banned <<<"$rule"
  while IFS= read -r file; do
    relative=$(grep -n "^[[:space:]]*$include[^\">]*\.\./" "$file")
    [ -z "$relative" ] || fail "$file includes by a relative path:"$'\n'"$relative"
    [ -n "$banned" ] || continue
    hits=$(grep -n "^[[:space:]]*$include\\($(echo "$banned" | sed 's/ /\\|/g')\\)/" "$file")
    if [ -n "$hits" ] && [ "$folder" != platform ] && [ "$folder" != codecs ] &&
      grep -q "^[^/ ].*[[:space:]]TZorvantForm::[A-Za-z0-9_]*(" "$file"; then
      hits=$(echo "$hits" | grep -v "$include\\(app/zorvant_form\\.h\\|browse/\\|display/\\|interact/\\)")
    fi
    [ -z "$hits" ] || fail "$file includes from a layer above $folder/:"$'\n'"$hits"
  done < <(find "$folder" -name '*.h' -o -name '*.cpp')
done

# Another file uses a class through what it declares public, so that either
# can be changed without the other's internals in mind.
while IFS=: read -r file line friend; do
  name=${friend##*[[:space:]]}
  grep -qsE "^[[:space:]]*(class|struct)[[:space:]]+([A-Za-z0-9_]+::)*$name\b[^;]*\$" "${file%.*}.h" "${file%.*}.cpp" ||
    fail "$file:$line befriends $name, which its own files do not define"
done < <(grep -rnoE "friend[[:space:]]+(class|struct)[[:space:]]+[A-Za-z0-9_]+" platform codecs display browse interact app)

# Within display: pictures are handed what they may claim of the read-ahead at
# their load, so the read-ahead builds on them and never the other way round.
for file in display/picture.* display/jpeg_image.* display/bitmap.* display/graphic.h; do
  hits=$(grep -n "^[[:space:]]*${include}display/\(read_ahead\|image_control\)\.h" "$file")
  [ -z "$hits" ] || fail "$file includes what builds on it:"$'\n'"$hits"
done

while IFS= read -r file; do
  lines=$(wc -l <"$file")
  [ "$lines" -le 700 ] || fail "$file has $lines lines (at most 700)"
done < <(find platform codecs display browse interact app -name '*.h' -o -name '*.cpp')
exit $status
