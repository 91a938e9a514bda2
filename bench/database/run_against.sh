#!/bin/sh
# Runs bench_database of this tree side by side with bench_database built from an earlier
# commit (the baseline), alternating, `runs` times each; prints each run's ratio line.
# Usage: [BUILD_DIR=dir] bench/database/run_against.sh <commit> [runs] [bench_database args]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$repo/build/release}
base=${1:?give the baseline commit}
runs=${2:-3}
shift $(($# >= 2 ? 2 : 1))
cmake --build "$build" --target bench_database -j2 >/dev/null

work=$(mktemp -d)
trap 'git -C "$repo" worktree remove --force "$work/src" >/dev/null 2>&1 || true; rm -rf "$work"' \
  EXIT INT TERM
git -C "$repo" worktree add --detach "$work/src" "$base" >/dev/null 2>&1
cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc -DWORKSHOP_BUILD_GUI=OFF \
  -DWORKSHOP_BUILD_TESTS=OFF >/dev/null
cmake --build "$work/build" --target bench_database -j2 >/dev/null

i=1
while [ "$i" -le "$runs" ]; do
  echo "baseline: $("$work/build/bench/database/bench_database" "$@" 2>/dev/null | grep 'prepared statements')"
  echo "this:     $("$build/bench/database/bench_database" "$@" 2>/dev/null | grep 'prepared statements')"
  i=$((i + 1))
done
