#!/usr/bin/env bash
# What an idle module costs a server beyond its database connection, and how much of the memory
# 200 modules took the server keeps after they ended; for the generic SQL class of dataserver
# (a one-table database) and for Ledgerwell's DMSRemoteServer (a seeded station database).
#   bench/remote/run_module_memory.sh [build folder] [baseline build folder] [rounds]
# Each round runs, per server, the baseline build's server (when given) and then this build's,
# side by side: a bare database connection opened 200 times (bench/remote/bare_connections),
# then the server with 200 sessions held idle (hardening_probe --case modules). The probe,
# lwcli and bare_connections come from the first folder (default build/release), the servers
# from each folder. Ends with the median and the spread of every figure over the rounds
# (default 3). Targets: <= 64 KiB per module beyond a bare connection; after the modules end,
# back within 4 MiB of the resident size before them.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build/release}"
baseline="${2:-}"
rounds="${3:-3}"
probe="$build/bench/remote/hardening_probe"
bare="$build/bench/remote/bare_connections"
dbshell="$build/database/tools/dbshell"
for f in "$probe" "$bare" "$dbshell"; do
  [ -x "$f" ] || { echo "not built: $f" >&2; exit 2; }
done
builds=()
[ -n "$baseline" ] && builds+=("baseline=$baseline")
builds+=("this=$build")

work="$(mktemp -d /tmp/module-memory-XXXXXX)"
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/db" "$work/station"
python3 - "$work/db/probe.db" <<'EOF'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("create table t (n int)")
db.executemany("insert into t values (?)", [(i,) for i in range(300)])
db.commit()
db.close()
EOF
"$dbshell" -s "$work/station" --create station DEZ_AD --seed > /dev/null 2>&1
probe_string="Provider=SQLite;Data Source=$work/db;Initial Catalog=probe"
station_string="Provider=SQLite;Data Source=$work/station;Initial Catalog=DEZ_AD"

wait_for() {  # file pattern
  for _ in $(seq 300); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  echo "server did not start: $(cat "$1" "$1.err" 2>/dev/null)" >&2
  exit 1
}
stop() {
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=""
}

# dataserver: <server build> <bare KiB> -> probe output
run_dataserver() {
  local class="Probe.Server" out="$work/ds.out"
  : > "$out"
  "$1/remote/tools/dataserver" --port 0 --address 127.0.0.1 --registry "$work/classes.ini" \
    --class "$class={7A3E5C10-2B4D-4E6F-8A1C-3D5E7F9B1C2D}=$probe_string" \
    --max-modules-per-address 4096 > "$out" 2> "$out.err" &
  pid=$!
  wait_for "$out" "^listening on"
  local port
  port="$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$out")"
  "$probe" --port "$port" --class "$class" --pid "$pid" --case modules --count 200 \
    --seconds 0 --connection-kib "$2"
  stop
}

# Ledgerwell, headless, from a program folder of its own: <server build> <bare KiB>
run_ledgerwell() {
  local prog="$work/prog" out="$work/lw.out"
  rm -rf "$prog" && mkdir -p "$prog"
  ln "$1/appserver/Ledgerwell" "$prog/Ledgerwell" 2> /dev/null ||
    cp "$1/appserver/Ledgerwell" "$prog/Ledgerwell"
  printf '[DATABASE]\r\ndriver=SQLite\r\nserver=%s\r\ndatabase=DEZ_AD\r\nusername=\r\npassword=\r\npsi=\r\n[Transport]\r\nMaxModulesPerAddress=4096\r\n' \
    "$work/station" > "$prog/configure.ini"
  : > "$out"
  WORKSHOP_CLASSES_FILE="$work/classes-lw.ini" XDG_CONFIG_HOME="$work" "$prog/Ledgerwell" \
    --headless --address 127.0.0.1 --port 0 --getip-port 0 > "$out" 2> "$out.err" &
  pid=$!
  wait_for "$out" "Ledgerwell: started"
  local port
  port="$(grep -o "127.0.0.1:[0-9]*" "$out" | head -1 | cut -d: -f2)"
  "$probe" --port "$port" --class Ledgerwell.DMSRemoteServer --pid "$pid" --case modules \
    --count 200 --seconds 0 --connection-kib "$2"
  stop
}

results="$work/results"
: > "$results"
for round in $(seq "$rounds"); do
  for server in dataserver ledgerwell; do
    if [ "$server" = dataserver ]; then
      kib="$("$bare" --connect "$probe_string" | sed -n 's/^bare connection: \([0-9.]*\) KiB.*/\1/p')"
    else
      kib="$("$bare" --connect "$station_string" --procedures |
        sed -n 's/^bare connection: \([0-9.]*\) KiB.*/\1/p')"
    fi
    for entry in "${builds[@]}"; do
      name="${entry%%=*}"
      folder="${entry#*=}"
      echo "### round $round, $server, $name build ($folder)"
      if [ "$server" = dataserver ]; then
        run_dataserver "$folder" "$kib" > "$work/last"
      else
        run_ledgerwell "$folder" "$kib" > "$work/last"
      fi
      cat "$work/last"
      beyond="$(sed -n 's/^module beyond a bare database connection: \([-0-9.]*\) KiB.*/\1/p' "$work/last")"
      rss="$(sed -n 's/^server RSS: before \([0-9.]*\) MiB, with [0-9]* modules \([0-9.]*\) MiB, after they ended \([0-9.]*\) MiB (\([-+0-9.]*\) MiB).*/\1 \2 \3 \4/p' "$work/last")"
      echo "$server $name $kib $beyond $rss" >> "$results"
    done
  done
done

echo "### summary over $rounds round(s): median (min..max)"
python3 - "$results" <<'EOF'
import statistics, sys
rows = [l.split() for l in open(sys.argv[1]) if l.strip()]
keys = []
for r in rows:
    if (r[0], r[1]) not in keys:
        keys.append((r[0], r[1]))
names = ["bare connection KiB", "module beyond it KiB (target <= 64)", "RSS before MiB",
         "RSS with 200 MiB", "RSS after MiB", "after - before MiB (target <= 4)"]
for server, build in keys:
    sel = [list(map(float, r[2:8])) for r in rows if (r[0], r[1]) == (server, build)]
    print(f"{server}, {build} build:")
    for i, n in enumerate(names):
        v = [s[i] for s in sel]
        print(f"  {n:38s} {statistics.median(v):8.1f} ({min(v):.1f}..{max(v):.1f})")
EOF
