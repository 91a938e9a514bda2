#!/usr/bin/env bash
# Runs the hostile-load cases against a real dataserver on a free loopback port and prints what
# the server paid for them (resident memory, threads) and how a real client fared meanwhile.
#   bench/remote/run_hardening_probe.sh [build folder, default build/release]
# Cases: 20 + 30 connections claiming 64 MiB frames and trickling bytes; three zstd bombs at
# once; 4,096 idle and 4,096 trickling connections; 10,000 connections that never send a
# hello; 1,500 idle connections against a server limited to 1,024 descriptors (hard limit too).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build/release}"
server="$build/remote/tools/dataserver"
probe="$build/bench/remote/hardening_probe"
for f in "$server" "$probe"; do [ -x "$f" ] || { echo "not built: $f" >&2; exit 2; }; done

work="$(mktemp -d /tmp/hardening-XXXXXX)"
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/db"
python3 -c "import sqlite3,sys; sqlite3.connect(sys.argv[1]).close()" "$work/db/probe.db"
class="Probe.Server"
spec="$class={7A3E5C10-2B4D-4E6F-8A1C-3D5E7F9B1C2D}=Provider=SQLite;Data Source=$work/db;Initial Catalog=probe"

start_server() {  # [prlimit args...]
  : > "$work/server.log"
  "$@" "$server" --port 0 --address 127.0.0.1 --registry "$work/classes.ini" --class "$spec" \
    > "$work/server.out" 2>> "$work/server.log" &
  pid=$!
  for _ in $(seq 100); do
    port="$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$work/server.out")"
    [ -n "$port" ] && return 0
    sleep 0.1
  done
  echo "server did not start" >&2; cat "$work/server.log" >&2; exit 1
}
stop_server() {
  kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""
}
run() { "$probe" --port "$port" --class "$class" --pid "$pid" "$@"; }

start_server
echo "### row 1: frames claiming 64 MiB before the handshake"
run --case claim --count 20 --seconds 5
run --case claim --count 30 --seconds 40
echo "### row 2: zstd bombs, three at once"
run --case bomb --count 3
echo "### row 4: idle and slow connections"
run --case idle --count 4096 --seconds 25
run --case trickle --count 4096 --seconds 25
run --case idle --count 10000 --seconds 8
echo "server log: $(wc -l < "$work/server.log") lines, $(wc -c < "$work/server.log") bytes"
echo "### cost of an idle module (and memory given back when they end)"
run --case modules --count 200 --seconds 0
stop_server

echo "### row 5: 1,500 idle connections against a limit of 1,024 descriptors"
start_server prlimit --nofile=1024:1024
run --case idle --count 1500 --seconds 10
echo "server log: $(wc -l < "$work/server.log") lines, $(wc -c < "$work/server.log") bytes"
grep -m3 -E "accept|descriptor" "$work/server.log" || true
stop_server
