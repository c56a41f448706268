#!/usr/bin/env bash
# Configures and builds into build/ (or the folder given, with extra CMake options).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Paths inside the tree count as relative, so clones elsewhere share the compiler cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
dir=${1:-$root/build}
shift || true
cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" --parallel "$(nproc)"
