#!/usr/bin/env bash
# Runs the hostile-load cases against a real dataserver (and a socket server in front of one)
# on free loopback ports and prints what the servers paid for them (resident memory, threads,
# CPU, log lines, processes) and how a real client fared meanwhile.
#   bench/remote/run_hardening_probe.sh [server build folder] [tool build folder]
# The servers (dataserver, sockserv) come from the first folder (default build/release), the
# probe and lwcli from the second (default: the first), so that the same attacks can be made
# on an older build of the servers.
# Cases: 20 + 30 connections claiming 64 MiB frames and trickling bytes; three zstd bombs at
# once; 4,096 idle and 4,096 trickling connections; 10,000 connections that never send a
# hello; 1,500 idle connections against a server limited to 1,024 descriptors (hard limit too);
# 4,096 modules opened from one address and left silent; 4,096 sessions coming and going;
# three clients that start a query of minutes and vanish; the socket server under 10,000
# connections without a hello from one address; a class whose started server never announces.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build/release}"
tools="${2:-$build}"
server="$build/remote/tools/dataserver"
sockserv="$build/remote/sockserv/sockserv"
probe="$tools/bench/remote/hardening_probe"
lwcli="$tools/remote/tools/lwcli"
for f in "$server" "$sockserv" "$probe" "$lwcli"; do
  [ -x "$f" ] || { echo "not built: $f" >&2; exit 2; }
done

work="$(mktemp -d /tmp/hardening-XXXXXX)"
pid=""
pids=()
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  # Servers the socket server started for the never-announcing class.
  for f in "$work"/stuck/*.pid; do
    [ -f "$f" ] && kill -9 "$(cat "$f")" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/db" "$work/stuck"
python3 - "$work/db/probe.db" <<'EOF'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("create table t (n int)")
db.executemany("insert into t values (?)", [(i,) for i in range(300)])
db.commit()
db.close()
EOF
class="Probe.Server"
spec="$class={7A3E5C10-2B4D-4E6F-8A1C-3D5E7F9B1C2D}=Provider=SQLite;Data Source=$work/db;Initial Catalog=probe"

start_server() {  # [prlimit args...] [-- server options...]
  local wrapper=() extra=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do wrapper+=("$1"); shift; done
  [ $# -gt 0 ] && shift && extra=("$@")
  : > "$work/server.log"
  "${wrapper[@]}" "$server" --port 0 --address 127.0.0.1 --registry "$work/classes.ini" \
    --class "$spec" "${extra[@]}" > "$work/server.out" 2>> "$work/server.log" &
  pid=$!
  for _ in $(seq 100); do
    port="$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$work/server.out")"
    [ -n "$port" ] && return 0
    sleep 0.1
  done
  echo "server did not start" >&2; cat "$work/server.log" >&2; exit 1
}
stop_server() {  # SIGTERM; SIGKILL after 10 s (a server that cannot interrupt its queries)
  kill "$pid"
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
}
run() { "$probe" --port "$port" --class "$class" --pid "$pid" "$@"; }
log_lines() { echo "server log: $(wc -l < "$1") lines, $(wc -c < "$1") bytes"; }

# A server with a limit per address lets the probe's own address hold as many modules as the
# cases below open from it (the real client and the module cases come from 127.0.0.1).
per_address=()
help_text="$("$server" --help 2>&1 || true)"
if [[ "$help_text" == *--max-modules-per-address* ]]; then per_address=(--max-modules-per-address 4096); fi

start_server -- "${per_address[@]}"
echo "### row 1: frames claiming 64 MiB before the handshake"
run --case claim --count 20 --seconds 5
run --case claim --count 30 --seconds 40
echo "### row 2: zstd bombs, three at once"
run --case bomb --count 3
echo "### row 4: idle and slow connections"
run --case idle --count 4096 --seconds 25
run --case trickle --count 4096 --seconds 25
run --case idle --count 10000 --seconds 8
log_lines "$work/server.log"
echo "### cost of an idle module (and memory given back when they end)"
run --case modules --count 200 --seconds 0
stop_server

echo "### row 5: 1,500 idle connections against a limit of 1,024 descriptors"
start_server prlimit --nofile=1024:1024
run --case idle --count 1500 --seconds 10
log_lines "$work/server.log"
grep -m3 -E "accept|descriptor" "$work/server.log" || true
stop_server

echo "### fairness: 4,200 modules opened from 127.0.0.2 and left silent, a real client from 127.0.0.1"
start_server prlimit --nofile=16384:16384
run --case silent --count 4200 --seconds 10 --source 127.0.0.2
log_lines "$work/server.log"
stop_server
echo "### memory: 4,096 sessions come and go, 1,024 at a time (all from 127.0.0.1)"
start_server prlimit --nofile=16384:16384 -- "${per_address[@]}"
run --case churn --count 4096 --batch 1024 --seconds 0
echo "### abandoned queries: three clients start a cross join and vanish"
run --case abandon --count 3 --seconds 0 --lwcli "$lwcli"
stop_server

echo "### socket server: 10,000 connections without a hello from 127.0.0.2"
link="$work/link.sock"
: > "$work/sockserv.log"
prlimit --nofile=16384:16384 "$sockserv" --port 0 --address 127.0.0.1 --link "$link" \
  --registry "$work/classes.ini" --start-timeout 1000 \
  > "$work/sockserv.out" 2>> "$work/sockserv.log" &
sockserv_pid=$!
pids+=("$sockserv_pid")
sport=""
for _ in $(seq 100); do
  sport="$(sed -n 's/^listening on .*:\([0-9]*\) (link.*$/\1/p' "$work/sockserv.out")"
  [ -n "$sport" ] && break
  sleep 0.1
done
[ -n "$sport" ] || { echo "sockserv did not start" >&2; cat "$work/sockserv.log" >&2; exit 1; }
"$server" --registry "$work/classes.ini" --class "$spec" --sockserv="$link" --no-listen \
  > "$work/behind.out" 2>> "$work/behind.log" &
pids+=("$!")
for _ in $(seq 100); do
  grep -q "serving through" "$work/behind.out" && break
  sleep 0.1
done
"$probe" --port "$sport" --class "$class" --pid "$sockserv_pid" --case idle --count 10000 \
  --seconds 8 --source 127.0.0.2
log_lines "$work/sockserv.log"

echo "### socket server: a class whose started server never announces, asked for 8 times"
cat > "$work/stuck/server" <<EOF
#!/bin/sh
echo \$\$ > "$work/stuck/\$\$.pid"
exec sleep 600
EOF
chmod +x "$work/stuck/server"
cat >> "$work/classes.ini" <<EOF

[{3C2B1A09-8F7E-4D6C-9B5A-1E2D3C4B5A69}]
ProgID=Stuck.Server
Sockets=1
LocalServer=$work/stuck/server
EOF
start=$(date +%s.%N)
for i in $(seq 8); do
  "$lwcli" --port "$sport" --class Stuck.Server providers > /dev/null 2>&1 || true
done
sleep 6  # longer than the grace between SIGTERM and SIGKILL
alive=0
started=0
for f in "$work"/stuck/*.pid; do
  [ -f "$f" ] || continue
  started=$((started + 1))
  kill -0 "$(cat "$f")" 2>/dev/null && alive=$((alive + 1))
done
echo "8 requests in $(awk "BEGIN { printf \"%.1f\", $(date +%s.%N) - $start }") s: $started server(s) started, $alive still running 6 s later"
grep -m3 -E "failed start|not starting|did not end" "$work/sockserv.log" || true
