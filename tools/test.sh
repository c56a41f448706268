#!/usr/bin/env bash
# Builds everything and runs the whole test suite: once normally, then
# clang-tidy over the product's sources and the formatting check, then once
# under AddressSanitizer and UndefinedBehaviorSanitizer, then the tests that
# start threads under ThreadSanitizer. The suite includes an
# install into a temporary prefix, with the desktop entry and the metainfo
# validated.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/setup.sh" --test || exit 1
export QT_QPA_PLATFORM=offscreen

status=0
run_suite() {
  local dir=$1; shift
  echo "== building $dir"
  bash "$root/tools/build.sh" "$dir" "$@" || return 1
  echo "== testing $dir"
  (cd "$dir" && ctest --output-on-failure --timeout 600 -j "$(nproc)")
}

# The benchmarks are built, not run, so they stay warning-free too.
run_suite "$root/build" -DZORVANT_BENCH=ON || status=1
echo "== clang-tidy"
bash "$root/tools/tidy.sh" "$root/build" || status=1
echo "== clang-format"
bash "$root/tools/format.sh" --check || status=1
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite "$root/build-sanitize" -DZORVANT_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug || status=1
# Any report fails the test that made it.
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp" \
  run_suite "$root/build-tsan" -DZORVANT_TSAN=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ || status=1
exit $status
