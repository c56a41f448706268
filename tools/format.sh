#!/usr/bin/env bash
# Formats the tree's C++ with the committed .clang-format; with --check, only
# lists the files that differ from it and fails if any does.
#   format.sh [--check]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 1
format=$(command -v clang-format-14 || command -v clang-format) || {
  echo "format.sh: clang-format is not installed (bash tools/setup.sh --test)" >&2
  exit 1
}
mapfile -t files < <(find platform codecs display browse interact app tests tools bench fuzz \
  -name '*.h' -o -name '*.cpp' | sort)
if [ "${1:-}" != --check ]; then
  exec "$format" -i "${files[@]}"
fi
status=0
for file in "${files[@]}"; do
  if ! "$format" "$file" | cmp -s - "$file"; then
    echo "format.sh: $file is not formatted (bash tools/format.sh)"
    status=1
  fi
done
exit $status
