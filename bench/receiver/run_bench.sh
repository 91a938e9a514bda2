#!/bin/sh
# Builds Dockrecv and its benchmark driver, makes the test archives and runs the three
# benchmarks side by side with their baselines.
# Usage: [BUILD_DIR=dir] bench/receiver/run_bench.sh [--runs=N]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$repo/build/release}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWORKSHOP_BUILD_GUI=OFF
fi
cmake --build "$build" --target Dockrecv receiver_bench -j2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
# Archives of incompressible content (what a submitter's packed data looks like).
make_archive() { # name size-in-KiB
  head -c "$(($2 * 1024))" /dev/urandom > "$work/$1.dat"
  (cd "$work" && zip -q -0 "$1.zip" "$1.dat" && rm "$1.dat")
}
make_archive a35 $((35 * 1024 - 1))
make_archive a5 $((5 * 1024))
make_archive a1 1024
make_archive a100 $((100 * 1024 - 1))

"$build/bench/receiver/receiver_bench" --dockrecv="$build/receiver/Dockrecv" \
  --a35="$work/a35.zip" --a5="$work/a5.zip" --a1="$work/a1.zip" --a100="$work/a100.zip" "$@"
