#!/usr/bin/env bash
# Runs a baseline build of bench_remote_data and the current one alternately, `runs` times
# each, and prints each run's fetch ratios (wall clock and CPU time) and apply ratio with the
# median and spread of each. On a busy machine the CPU-time ratio is the steadier figure.
#   bench/remote_data/run_side_by_side.sh BASELINE_BENCH [CURRENT_BENCH] [runs] [-- extra args]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
baseline="${1:?usage: run_side_by_side.sh BASELINE_BENCH [CURRENT_BENCH] [runs] [-- args]}"
shift
current="$root/build/release/bench/remote_data/bench_remote_data"
if [ $# -gt 0 ] && [ "$1" != "--" ]; then current="$1"; shift; fi
runs=3
if [ $# -gt 0 ] && [ "$1" != "--" ]; then runs="$1"; shift; fi
[ "${1:-}" = "--" ] && shift
for b in "$baseline" "$current"; do
  [ -x "$b" ] || { echo "benchmark not built: $b" >&2; exit 2; }
done

declare -A fetch fetch_cpu apply
for ((i = 1; i <= runs; i++)); do
  for side in baseline current; do
    bin="$baseline"
    [ "$side" = current ] && bin="$current"
    out="$("$bin" "$@" 2>/dev/null)"
    f="$(sed -n 's/^fetch .*ratio \([0-9.]*\) .*/\1/p' <<<"$out")"
    fc="$(sed -n 's/^fetch .*CPU-time ratio \([0-9.]*\).*/\1/p' <<<"$out")"
    a="$(sed -n 's/^apply .*ratio \([0-9.]*\) .*/\1/p' <<<"$out")"
    echo "run $i $side: fetch ratio $f (CPU time $fc), apply ratio $a"
    fetch[$side]+="$f "
    fetch_cpu[$side]+="$fc "
    apply[$side]+="$a "
  done
done
summary() {  # median and spread (max - min) of a list of numbers
  tr ' ' '\n' <<<"$1" | grep . | sort -g |
    awk '{v[NR]=$1} END {m = NR % 2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2;
                         printf "median %.2f, spread %.2f (%.2f..%.2f)", m, v[NR]-v[1], v[1], v[NR]}'
}
for side in baseline current; do
  echo "$side: fetch $(summary "${fetch[$side]}")"
  echo "$side: fetch CPU time $(summary "${fetch_cpu[$side]}")"
  echo "$side: apply $(summary "${apply[$side]}")"
done
