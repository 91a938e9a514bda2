#!/usr/bin/env bash
# Runs bench_remote_transport next to a throw-away PostgreSQL cluster on a free loopback port.
#   bench/remote/run_transport_bench.sh [path/to/bench_remote_transport] [extra args...]
# The cluster lives in a temporary folder owned by the postgres user and is stopped and
# removed at the end, whatever happens.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
bench="${1:-$root/build/release/bench/remote/bench_remote_transport}"
shift || true
[ -x "$bench" ] || { echo "benchmark not built: $bench" >&2; exit 2; }

pgbin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)"
[ -n "$pgbin" ] || { echo "PostgreSQL server binaries not found" >&2; exit 2; }
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
work="$(mktemp -d /tmp/pgbench-XXXXXX)"
run_as_postgres() {
  if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}
cleanup() {
  run_as_postgres "$pgbin/pg_ctl" -D "$work/data" -m immediate stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
[ "$(id -u)" = 0 ] && chown postgres "$work"
run_as_postgres "$pgbin/initdb" -D "$work/data" -A trust -U postgres >/dev/null
run_as_postgres "$pgbin/pg_ctl" -D "$work/data" -l "$work/log" -w \
  -o "-p $port -k $work -c listen_addresses=127.0.0.1 -c fsync=off" start >/dev/null
"$bench" --pg "host=127.0.0.1 port=$port dbname=postgres user=postgres" "$@"
