#!/usr/bin/env bash
# Runs clang-tidy (checks in .clang-tidy) over the product's sources with the
# build's compile commands; fails on any finding. Tests, tools, benchmarks and
# generated moc files are not product sources.
#   tidy.sh [BUILD_DIR] [FILE...]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build}
shift || true
tidy=$(command -v clang-tidy-14 || command -v clang-tidy) || {
  echo "tidy.sh: clang-tidy is not installed (bash tools/setup.sh --test)" >&2; exit 1; }
[ -f "$dir/compile_commands.json" ] || {
  echo "tidy.sh: no $dir/compile_commands.json; build first (bash tools/build.sh)" >&2; exit 1; }

if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(cd "$root" && ls platform/*.cpp codecs/*.cpp display/*.cpp \
    browse/*.cpp interact/*.cpp app/*.cpp)
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
start=$(date +%s)
# The compile commands are GCC's: clang does not know some of its warning
# flags, and its own warnings are the compiler's business, not this check's.
(cd "$root" && printf '%s\0' "${files[@]}" |
  xargs -0 -n 1 -P "$(nproc)" "$tidy" -p "$dir" --quiet \
    --extra-arg=-Wno-unknown-warning-option --extra-arg=-Wno-error) >"$log" 2>&1
status=$?
grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' "$log"
echo "tidy.sh: ${#files[@]} files in $(( $(date +%s) - start )) s"
if [ $status -ne 0 ]; then
  echo "tidy.sh: clang-tidy found problems" >&2
  exit 1
fi
