#!/bin/sh
# Runs bench_database of this tree side by side with bench_database built from an earlier
# commit (the baseline), alternating, `runs` times each; prints each run's ratio line.
# The baseline is checked out and built below the build folder, laid out like this tree so
# that the compiler cache serves every unchanged file.
# Usage: [BUILD_DIR=dir] bench/database/run_against.sh <commit> [runs] [bench_database args]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$repo/build/release}
base=${1:?give the baseline commit}
runs=${2:-3}
shift $(($# >= 2 ? 2 : 1))
cmake --build "$build" --target bench_database -j2 >/dev/null

src="$repo/build/baseline-src"
trap 'git -C "$repo" worktree remove --force "$src" >/dev/null 2>&1 || true' EXIT INT TERM
git -C "$repo" worktree remove --force "$src" >/dev/null 2>&1 || true
git -C "$repo" worktree add --detach "$src" "$base" >/dev/null 2>&1
cmake -S "$src" -B "$src/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc -DWORKSHOP_BUILD_GUI=OFF >/dev/null
cmake --build "$src/build/release" --target bench_database -j2 >/dev/null

i=1
while [ "$i" -le "$runs" ]; do
  echo "baseline: $("$src/build/release/bench/database/bench_database" "$@" 2>/dev/null |
    grep 'prepared statements')"
  echo "this:     $("$build/bench/database/bench_database" "$@" 2>/dev/null |
    grep 'prepared statements')"
  i=$((i + 1))
done
