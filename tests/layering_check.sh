#!/usr/bin/env bash
# Each folder includes only from the layers below it, so a decoder can be
# fuzzed, benchmarked and reused without a window:
#   platform <- codecs <- display <- browse, interact <- app
# A file that defines handlers (methods of the one form) may include the form
# and the controls it owns. Also: no product file grows past
# 700 lines.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 1
status=0

# folder, the folders its files must not include
rules=(
  "platform codecs display browse interact app"
  "codecs display browse interact app"
  "display browse interact app"
  "browse interact app"
  "interact app"
)

for rule in "${rules[@]}"; do
  read -r folder banned <<<"$rule"
  pattern=$(echo "$banned" | sed 's/ /\\|/g')
  for file in "$folder"/*.h "$folder"/*.cpp; do
    [ -e "$file" ] || continue
    grep -q "TZorvantForm::" "$file" && continue
    hits=$(grep -n "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"\($pattern\)/" "$file")
    if [ -n "$hits" ]; then
      echo "FAIL: $file includes from a layer above $folder/:"
      echo "$hits"
      status=1
    fi
  done
done

for file in platform/* codecs/* display/* browse/* interact/* app/*; do
  case "$file" in *.h | *.cpp) ;; *) continue ;; esac
  lines=$(wc -l <"$file")
  if [ "$lines" -gt 700 ]; then
    echo "FAIL: $file has $lines lines (at most 700)"
    status=1
  fi
done
exit $status
