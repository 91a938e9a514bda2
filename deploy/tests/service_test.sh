#!/usr/bin/env bash
# The installed services under a real systemd: boots Debian 12 with systemd as PID 1 in a
# container (systemd-nspawn --boot over a debootstrap root, --volatile=overlay so every run
# starts from a clean root), installs the built package there with apt and drives the
# services from the host's loopback (the container shares the host's network).
#   deploy/tests/service_test.sh <build dir>
#
# The root folder is made once (debootstrap, a few minutes) and kept below the build folder,
# keyed by the packages it holds (the package's dependencies), so a changed dependency list
# makes a new one. The services listen on 127.0.0.1 on free ports, set through their own
# configuration (a socket-unit drop-in, configure.ini, Dockrecv's settings file).
#
# Each check is a named step; a failing step names itself and the test ends. The
# container is shut down and every mount removed on every exit (trap). Exit 77 (skipped)
# only when not run as root, which booting a container needs.
set -euo pipefail
build="$(cd "${1:?build dir}" && pwd)"
lwcli="$build/remote/tools/lwcli"
suite=bookworm
mirror="${WORKSHOP_DEBIAN_MIRROR:-http://deb.debian.org/debian}"

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: booting a container needs root"
  exit 77
fi
for tool in systemd-nspawn debootstrap nsenter cpack ss; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool missing (scripts/setup installs it)" >&2; exit 1; }
done
[ -x "$lwcli" ] || { echo "FAIL: $lwcli not built" >&2; exit 1; }

work="$(mktemp -d /tmp/workshop-services-XXXXXX)"
machine="ws$$"
nspawn_pid=""
leader=""
step_name="setting up"

cleanup() {
  local status=$?
  set +e
  if [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null; then
    kill -TERM "$nspawn_pid" 2>/dev/null || true  # an orderly shutdown of the container
    for _ in $(seq 60); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 0.5; done
    if kill -0 "$nspawn_pid" 2>/dev/null; then
      [ -n "$leader" ] && kill -KILL "$leader" 2>/dev/null || true
      kill -KILL "$nspawn_pid" 2>/dev/null || true
      wait "$nspawn_pid" 2>/dev/null || true
    fi
  fi
  # Nothing of the container may stay mounted.
  grep -F " $work/" /proc/mounts | awk '{print $2}' | sort -r | while read -r m; do
    umount -l "$m" 2>/dev/null
  done
  if grep -qF " $work/" /proc/mounts; then
    echo "FAIL: mounts left below $work" >&2
    status=1
  fi
  if [ "$status" -ne 0 ] && [ -f "$work/nspawn.log" ]; then
    echo "--- container console (last lines)"; tail -20 "$work/nspawn.log"
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

step() { step_name="$*"; echo "== $step_name"; }
fail() { echo "FAIL [$step_name]: $*" >&2; exit 1; }
in_ct() { nsenter -t "$leader" -a -- "$@"; }
journal() { in_ct journalctl --no-pager -o cat -u "$1"; }
# True when the unit's journal holds the text (read whole: no early-closed pipe).
journal_has() { local out; out="$(journal "$1")"; grep -qF -- "$2" <<<"$out"; }
main_pid() { in_ct systemctl show -p MainPID --value "$1"; }
# Waits up to $1 seconds for the command to succeed.
eventually() {
  local limit=$1; shift
  local end=$((SECONDS + limit))
  while ! "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.5
  done
}
# A TCP port nobody listens on now.
free_port() {
  local p
  while :; do
    p=$((20000 + RANDOM % 40000))
    local listening
    listening="$(ss -Htln | awk '{print $4}')"
    if ! grep -q ":$p\$" <<<"$listening" && ! grep -qx "$p" "$work/ports" 2>/dev/null; then
      echo "$p" >>"$work/ports"
      echo "$p"
      return
    fi
  done
}
# The first $2 bytes a server at 127.0.0.1:$1 sends after receiving $3 (may be empty).
tcp_exchange() {
  local port=$1 count=$2 send=${3:-}
  timeout 10 bash -c '
    exec 3<>"/dev/tcp/127.0.0.1/$0" || exit 1
    [ -z "$2" ] || printf "%s" "$2" >&3
    head -c "$1" <&3' "$port" "$count" "$send"
}
ledgerwell_count() {
  in_ct sh -c 'n=0; for f in /proc/[0-9]*/comm; do [ "$(cat "$f" 2>/dev/null)" = Ledgerwell ] && n=$((n+1)); done; echo $n'
}
call_ledgerwell() { "$lwcli" --port "$p211" call GetServerDatetime; }

step "package"
cpack --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
mkdir -p "$work/share"
cp "$work"/pkg/*.deb "$work/share/workshop-servers.deb"

step "root folder (made once per package list)"
deps="$(dpkg-deb -f "$work/share/workshop-servers.deb" Depends | tr ',' '\n' |
        sed -e 's/|.*//' -e 's/(.*)//' -e 's/[[:space:]]//g' -e 's/:any$//' | grep -v '^$' || true)"
packages="$(printf '%s\n' systemd systemd-sysv dbus $deps | sort -u | paste -sd, -)"
key="$(printf '%s %s\n' "$suite" "$packages" | sha256sum | cut -c1-16)"
cache="$build/deploy/container"
rootfs="$cache/rootfs-$key"
if [ ! -x "$rootfs/lib/systemd/systemd" ]; then
  mkdir -p "$cache"
  rm -rf "$cache"/rootfs-* "$cache"/making-*
  making="$cache/making-$$"
  echo "debootstrap $suite with $packages (once; a few minutes)"
  debootstrap --variant=minbase --include="$packages" "$suite" "$making" "$mirror" \
    >"$work/debootstrap.log" 2>&1 || { tail -30 "$work/debootstrap.log"; rm -rf "$making"; fail "debootstrap"; }
  rm -f "$making/etc/hostname"
  mv "$making" "$rootfs"
fi

step "boot"
p211="$(free_port)"
p212="$(free_port)"
p1225="$(free_port)"
systemd-nspawn --boot --quiet -D "$rootfs" --volatile=overlay --register=no --keep-unit \
  -M "$machine" --console=passive --bind-ro="$work/share:/mnt/share" >"$work/nspawn.log" 2>&1 &
nspawn_pid=$!
find_leader() { leader="$(pgrep -P "$nspawn_pid" -x systemd | head -1)"; [ -n "$leader" ]; }
eventually 30 find_leader || fail "no systemd in the container"
booted() { case "$(in_ct systemctl is-system-running 2>/dev/null)" in running|degraded) return 0 ;; esac; return 1; }
eventually 60 booted || fail "the container did not boot: $(in_ct systemctl is-system-running 2>&1)"

step "station configuration before the install (free loopback ports, a bad port value)"
in_ct sh -ec "
  mkdir -p /etc/systemd/system/workshop-sockserv.socket.d /etc/systemd/system/workshop-ledgerwell.service.d
  printf '[Socket]\nListenStream=\nListenStream=127.0.0.1:$p211\n' \
    >/etc/systemd/system/workshop-sockserv.socket.d/test.conf
  # Loopback only; the test clock comes from a file the maintenance program empties (\$\$ is
  # systemd's escape for a \$ of the shell).
  printf '%s\n' '[Service]' 'ExecStart=' \
    'ExecStart=/bin/sh -c \"exec /opt/workshop/Ledgerwell/Ledgerwell --headless --sockserv=/run/workshop/sockserv.sock --no-listen --address 127.0.0.1 \$\$(cat /var/lib/workshop/Ledgerwell/test-clock 2>/dev/null)\"' \
    >/etc/systemd/system/workshop-ledgerwell.service.d/test.conf
  mkdir -p /var/lib/workshop/Ledgerwell /var/lib/workshop/Dockrecv/.config/Brellix
  printf '[DATABASE]\r\ndriver=SQLite\r\nserver=/var/lib/workshop/Ledgerwell/db\r\ndatabase=DEZ_AD\r\n[Transport]\r\nport=abc\r\n[AddressQuery]\r\nport=$p212\r\n[upLoadSet]\r\nCentralAddressList=127.0.0.1/\r\nRepairPort=1\r\nAfterSalesPort=1\r\nsjsjjg=1\r\n' \
    >/var/lib/workshop/Ledgerwell/configure.ini
  printf 'REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\\\Software\\\\Brellix\\\\03020101]\r\n\"ServerIP\"=\"127.0.0.1\"\r\n\"ListenPort\"=dword:%08x\r\n' $p1225 \
    >/var/lib/workshop/Dockrecv/.config/Brellix/03020101.reg
"

step "install with apt"
in_ct env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
  /mnt/share/workshop-servers.deb >"$work/apt.log" 2>&1 || { tail -30 "$work/apt.log"; fail "apt install"; }
for unit in workshop-sockserv.socket workshop-ledgerwell workshop-dockrecv workshop-ferrysend; do
  eventually 30 in_ct systemctl is-active --quiet "$unit" ||
    fail "$unit is $(in_ct systemctl is-active "$unit"): $(journal "$unit" | tail -5)"
done

step "programs root's, station data the service user's (0750/0640)"
in_ct sh -exc '
  [ "$(stat -c %U:%a /opt/workshop/Ledgerwell)" = root:755 ]
  [ "$(stat -c %U /opt/workshop/Ledgerwell/Ledgerwell)" = root ]
  if runuser -u workshop -- sh -c "echo x >>/opt/workshop/Ledgerwell/Ledgerwell" 2>/dev/null; then exit 1; fi
  if runuser -u workshop -- mv /opt/workshop/Ledgerwell/Ferrysend /opt/workshop/Ledgerwell/x 2>/dev/null; then exit 1; fi
  [ "$(stat -c %U:%a /var/lib/workshop/Ledgerwell)" = workshop:750 ]
  [ "$(stat -c %a /var/lib/workshop/Ledgerwell/configure.ini)" = 640 ]
  [ -d /var/lib/workshop/Ledgerwell/.config ]
  [ -f /usr/share/doc/workshop-servers/copyright ] && [ -f /usr/share/doc/workshop-servers/README.md ]
' 2>"$work/check.log" || fail "ownership or modes: $(tail -3 "$work/check.log")"

step "reasons in the journal: a bad setting, no database (and the unit's status says so)"
eventually 20 journal_has workshop-ledgerwell \
  "[Transport] port=abc is not a whole number from 1 to 65535; using 211" ||
  fail "no warning for [Transport] port=abc: $(journal workshop-ledgerwell | tail -5)"
journal_has workshop-ledgerwell "数据库连接错误" || fail "no database error in the journal"
status="$(in_ct systemctl show -p StatusText --value workshop-ledgerwell)"
[[ "$status" == *"database unreachable"* ]] || fail "status does not show the missing database: $status"

step "database created with one command; the restarted service serves it"
in_ct runuser -u workshop -- /opt/workshop/tools/dbshell --server-folder /var/lib/workshop/Ledgerwell/db \
  --create station DEZ_AD --seed --stations 1 --branches 0 --orders 1 >"$work/dbshell.log" 2>&1 ||
  { cat "$work/dbshell.log"; fail "dbshell"; }
in_ct systemctl restart workshop-ledgerwell
status="$(in_ct systemctl show -p StatusText --value workshop-ledgerwell)"
[[ "$status" == serving* && "$status" != *unreachable* ]] || fail "status after the restart: $status"
# Its settings folder exists and its log folder is writable: nothing it writes fails.
! journal_has workshop-ledgerwell "cannot write" || fail "$(journal workshop-ledgerwell | grep "cannot write")"

step "a client reaches Ledgerwell through the socket server"
out="$(call_ledgerwell)" || fail "lwcli: $out"
[[ "$out" == *20[0-9][0-9]* ]] || fail "unexpected answer: $out"

step "exactly one Ledgerwell however fast the first clients come (20 at once after a restart)"
# Stopped first, so that no client meets the old process going; they come while the new one
# starts and has not announced its class yet.
in_ct systemctl stop workshop-ledgerwell
in_ct systemctl start --no-block workshop-ledgerwell
pids=()
for i in $(seq 20); do
  ("$lwcli" --port "$p211" call GetServerDatetime >"$work/burst.$i" 2>&1) &
  pids+=($!)
done
most=0
for _ in $(seq 12); do
  n="$(ledgerwell_count)"
  [ "$n" -gt "$most" ] && most=$n
  sleep 0.25
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=$((failed + 1)); done
[ "$most" -le 1 ] || fail "$most Ledgerwell processes at once"
[ "$failed" -eq 0 ] || fail "$failed of 20 clients failed: $(cat "$work"/burst.* | sort | uniq -c | head -5)"
[ "$(ledgerwell_count)" -eq 1 ] || fail "$(ledgerwell_count) Ledgerwell processes after the burst"

step "a crash (kill -9) is restarted"
old="$(main_pid workshop-ledgerwell)"
in_ct sh -c "kill -9 $old"
restarted() { p="$(main_pid workshop-ledgerwell)"; [ "$p" != 0 ] && [ "$p" != "$old" ] && in_ct systemctl is-active --quiet workshop-ledgerwell; }
eventually 30 restarted || fail "not restarted after kill -9"
eventually 20 call_ledgerwell || fail "no client served after the restart"

step "SIGHUP ends no service"
declare -A before
for unit in workshop-ledgerwell workshop-dockrecv workshop-ferrysend workshop-sockserv; do
  before[$unit]="$(main_pid "$unit")"
  in_ct systemctl kill -s HUP --kill-who=main "$unit"
done
sleep 2
for unit in workshop-ledgerwell workshop-dockrecv workshop-ferrysend workshop-sockserv; do
  in_ct systemctl is-active --quiet "$unit" && [ "$(main_pid "$unit")" = "${before[$unit]}" ] ||
    fail "$unit did not survive SIGHUP"
done

step "Dockrecv reachable on its configured address; a bind failure names its reason"
greeting="$(tcp_exchange "$p1225" 4)" || true
[ "$greeting" = 7000 ] || fail "Dockrecv greeted '$greeting'"
reg=/var/lib/workshop/Dockrecv/.config/Brellix/03020101.reg
in_ct systemctl stop workshop-dockrecv
in_ct sed -i 's/"ServerIP"="127.0.0.1"/"ServerIP"="192.0.2.1"/' "$reg"
in_ct systemctl start workshop-dockrecv || true
eventually 20 journal_has workshop-dockrecv \
  "初始化出错,无法绑定! (192.0.2.1:$p1225: Cannot assign requested address)" ||
  fail "the bind failure's reason is not in the journal: $(journal workshop-dockrecv | tail -5)"
in_ct systemctl stop workshop-dockrecv
in_ct sed -i 's/"ServerIP"="192.0.2.1"/"ServerIP"="127.0.0.1"/' "$reg"
in_ct systemctl reset-failed workshop-dockrecv
in_ct systemctl start workshop-dockrecv
greeting="$(tcp_exchange "$p1225" 4)" || true
[ "$greeting" = 7000 ] || fail "Dockrecv greeted '$greeting' after the restart"

step "the journal names the host and port the upload service could not reach"
# Its first run starts sjsjjg=1 minute after its own start; the after-sales port 1 is closed.
eventually 150 journal_has workshop-ferrysend "cannot reach the servers 127.0.0.1/ on port 1" ||
  fail "not in the journal: $(journal workshop-ferrysend | tail -8)"

# The hand-over works only when the programs Ledgerwell starts hold none of its listening
# sockets; the upload service's restart only when Ferrysend leaves it to systemd.
handover_step() {
  step "the 02:00:00 hand-over ends Ledgerwell and it is back with both ports"
  # The maintenance program: empties the test clock (so the next start runs on the real
  # clock) and keeps running a while, as a real one would.
  in_ct sh -ec '
    printf "#!/bin/sh\n: >/var/lib/workshop/Ledgerwell/test-clock\nexec sleep 60\n" >/opt/workshop/Ledgerwell/Wardenctl
    chmod 0755 /opt/workshop/Ledgerwell/Wardenctl
    echo "--test-clock 20261213015955" >/var/lib/workshop/Ledgerwell/test-clock
    chown workshop: /var/lib/workshop/Ledgerwell/test-clock'
  in_ct systemctl restart workshop-ledgerwell
  old="$(main_pid workshop-ledgerwell)"
  handed_over() { journal_has workshop-ledgerwell "handed over to the maintenance program"; }
  eventually 30 handed_over || { fail "no hand-over at 02:00:00"; return; }
  back() { p="$(main_pid workshop-ledgerwell)"; [ "$p" != 0 ] && [ "$p" != "$old" ] && in_ct systemctl is-active --quiet workshop-ledgerwell; }
  eventually 30 back || { fail "Ledgerwell not back after the hand-over"; return; }
  eventually 20 call_ledgerwell || { fail "port $p211 not served after the hand-over"; return; }
  answer_getip() { [ "$(tcp_exchange "$p212" 9 GETIP)" = 127.0.0.1 ]; }
  local out
  eventually 10 answer_getip || {
    out="$(journal workshop-ledgerwell)"
    fail "address queries (port $p212) not answered after the hand-over: $(tail -12 <<<"$out")"
  }
}

upload_restart_step() {
  step "a restart request of the upload service gives a running upload service again"
  # Its first run reached no after-sales server and asked for a restart; under systemd the
  # service exits non-zero and systemd starts it again.
  restarts() { in_ct systemctl show -p NRestarts --value workshop-ferrysend; }
  restarted_upload() { [ "$(restarts)" -ge 1 ] && in_ct systemctl is-active --quiet workshop-ferrysend; }
  eventually 150 restarted_upload ||
    { fail "upload service: NRestarts=$(restarts), $(in_ct systemctl is-active workshop-ferrysend): $(journal workshop-ferrysend | tail -4)"; return; }
  # Not by the stop time-out of a unit left without its main process.
  ! journal_has workshop-ferrysend "timed out" ||
    fail "the upload service was restarted only after a time-out: $(journal workshop-ferrysend | grep "timed out")"
}

handover_step
in_ct rm -f /opt/workshop/Ledgerwell/Wardenctl
upload_restart_step

step "purge leaves the station's files and says so"
in_ct env DEBIAN_FRONTEND=noninteractive apt-get purge -y workshop-servers >"$work/purge.log" 2>&1 ||
  { tail -20 "$work/purge.log"; fail "apt purge"; }
grep -q "purge kept the station's files in /var/lib/workshop" "$work/purge.log" ||
  fail "purge did not say what it kept: $(tail -5 "$work/purge.log")"
in_ct sh -exc '
  [ -f /var/lib/workshop/Ledgerwell/configure.ini ] && [ -f /var/lib/workshop/Ledgerwell/db/DEZ_AD.db ]
  [ ! -e /opt/workshop/Ledgerwell/Ledgerwell ] && [ ! -e /var/lib/workshop/classes/classes.ini ]
  [ ! -e /lib/systemd/system/workshop-ledgerwell.service ]' 2>"$work/check.log" ||
  fail "files after the purge: $(tail -3 "$work/check.log")"
[ "$(ledgerwell_count)" -eq 0 ] || fail "a Ledgerwell still runs after the purge"

echo "service test passed"
