#!/usr/bin/env bash
# Builds the Debian package from a built tree, checks its contents and declared dependencies,
# unpacks it into a scratch root, runs its postinst there (user tools stubbed) twice to show
# that a station's settings are created once and never overwritten, and verifies the systemd
# units with systemd-analyze when the tool is present.
#   deploy/tests/package_test.sh <build dir>
set -euo pipefail
build="$(cd "${1:?build dir}" && pwd)"
work="$(mktemp -d /tmp/workshop-package-XXXXXX)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
deb="$(ls "$work"/pkg/*.deb)"
echo "package: $(basename "$deb")"

# File list: one folder per program, the samples, the units; no station settings.
dpkg-deb -c "$deb" | awk '{print $NF}' >"$work/files"
for f in ./opt/workshop/Ledgerwell/Ledgerwell ./opt/workshop/Ledgerwell/Ferrysend \
         ./opt/workshop/Ledgerwell/Rekindler ./opt/workshop/Dockrecv/Dockrecv \
         ./opt/workshop/sockserv/sockserv ./opt/workshop/tools/dbshell ./opt/workshop/tools/lwcli \
         ./opt/workshop/share/defaults/Ledgerwell/configure.ini \
         ./usr/share/doc/workshop-servers/copyright ./usr/share/doc/workshop-servers/README.md \
         ./lib/systemd/system/workshop-sockserv.socket ./lib/systemd/system/workshop-sockserv.service \
         ./lib/systemd/system/workshop-ledgerwell.service ./lib/systemd/system/workshop-dockrecv.service \
         ./lib/systemd/system/workshop-ferrysend.service; do
  grep -qxF "$f" "$work/files" || fail "missing from the package: $f"
done
if grep -E '^\./opt/workshop/(Ledgerwell|Ferrysend|Dockrecv)/configure\.ini$|classes\.ini$' "$work/files"; then
  fail "the package must not own a station's settings"
fi

# Everything the package holds is root's: the service user cannot replace a program.
if dpkg-deb -c "$deb" | awk '$2 != "root/root"' | grep .; then
  fail "files not owned by root"
fi
if dpkg-deb -c "$deb" | awk '$1 ~ /^-.....w/ || $1 ~ /^-........w/' | grep .; then
  fail "files writable by group or others"
fi

# Declared dependencies: the shared libraries found by dpkg-shlibdeps and the user tools.
depends="$(dpkg-deb -f "$deb" Depends)"
for d in libc6 libsqlite3-0 libzstd1 passwd; do
  [[ "$depends" == *"$d"* ]] || fail "Depends lacks $d: $depends"
done

[[ "$(dpkg-deb -f "$deb" Recommends)" == *fonts-wqy-microhei* ]] || fail "Recommends lacks the CJK font"

# Maintainer scripts: present, executable, valid shell.
dpkg-deb -e "$deb" "$work/control"
for s in postinst prerm postrm; do
  [ -x "$work/control/$s" ] || fail "$s missing or not executable"
  sh -n "$work/control/$s" || fail "$s is not valid shell"
done

# Unpack and configure in a scratch root; user management and chown are stubbed.
root="$work/root"
dpkg-deb -x "$deb" "$root"
mkdir -p "$work/stubs"
for tool in useradd chown systemctl; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$tool" "$work" >"$work/stubs/$tool"
done
printf '#!/bin/sh\nexit 2\n' >"$work/stubs/getent"  # no such user yet
printf '#!/bin/sh\nwhile [ "$1" != "--" ]; do shift; done\nshift\nexec "$@"\n' >"$work/stubs/runuser"
chmod +x "$work"/stubs/*
configure() { WORKSHOP_ROOT="$root" PATH="$work/stubs:$PATH" "$work/control/postinst" configure "$@"; }

# An earlier version kept the station's files in the program folder: they move once.
mkdir -p "$root/opt/workshop/Ledgerwell/db"
printf '[DATABASE]\r\nserver=/opt/workshop/Ledgerwell/db\r\n' >"$root/opt/workshop/Ledgerwell/configure.ini"
echo old >"$root/opt/workshop/Ledgerwell/db/DEZ_AD.db"
echo old >"$root/opt/workshop/Ledgerwell/Ledgerwell261201.log"
configure 1.10.0
data="$root/var/lib/workshop"
ini="$data/Ledgerwell/configure.ini"
grep -q "^server=/var/lib/workshop/Ledgerwell/db" "$ini" || fail "the station's configure.ini did not move"
[ -f "$data/Ledgerwell/db/DEZ_AD.db" ] && [ -f "$data/Ledgerwell/Ledgerwell261201.log" ] ||
  fail "the station's database and logs did not move"
[ ! -e "$root/opt/workshop/Ledgerwell/configure.ini" ] || fail "configure.ini left in the program folder"
rm -rf "$data" "$work/calls"

configure
cmp -s "$ini" "$root/opt/workshop/share/defaults/Ledgerwell/configure.ini" ||
  fail "postinst did not put the sample configure.ini in place"
grep -q "useradd --system --user-group" "$work/calls" || fail "postinst created no system user"
classes="$data/classes/classes.ini"
grep -qi "Ledgerwell.DMSRemoteServer" "$classes" || fail "postinst did not register the class"
if grep -i "LocalServer=." "$classes"; then
  fail "the class must not name an executable: the socket server would start a second Ledgerwell"
fi
for folder in Ledgerwell Ledgerwell/db Ledgerwell/db_backup Ledgerwell/log Ledgerwell/.config \
              Dockrecv Dockrecv/.config classes; do
  [ "$(stat -c %a "$data/$folder")" = 750 ] || fail "$folder is not 0750"
done
[ "$(stat -c %a "$ini")" = 640 ] || fail "configure.ini is not 0640"
grep -q "chown root:root $root/opt/workshop/Ledgerwell" "$work/calls" ||
  fail "postinst did not give the program folders back to root"
reg="$data/Dockrecv/.config/Brellix/03020101.reg"
grep -q '"ServerIP"="0.0.0.0"' "$reg" || fail "Dockrecv does not listen on every address"
[ "$(stat -c %a "$reg")" = 600 ] || fail "Dockrecv's settings are not 0600"
printf '[DATABASE]\r\nserver=station-own\r\n' >"$ini"
printf 'REGEDIT4\r\n"ServerIP"="10.0.0.5"\r\n' >"$reg"
configure 1.10.0  # an upgrade
grep -q "station-own" "$ini" || fail "an upgrade overwrote the station's configure.ini"
grep -q "10.0.0.5" "$reg" || fail "an upgrade overwrote Dockrecv's settings"

# Purge: the class registration goes, the station's files stay, and the script says so.
WORKSHOP_ROOT="$root" PATH="$work/stubs:$PATH" "$work/control/postrm" purge >"$work/purge.out"
[ ! -e "$classes" ] || fail "purge kept the class registration"
[ -f "$ini" ] && [ -d "$data/Ledgerwell/db" ] || fail "purge removed station files"
grep -q "kept the station's files in /var/lib/workshop" "$work/purge.out" ||
  fail "purge did not say what it kept: $(cat "$work/purge.out")"

# Units.
units="$root/lib/systemd/system"
grep -q "^ExecStart=/opt/workshop/sockserv/sockserv " "$units/workshop-sockserv.service" ||
  fail "sockserv unit names the wrong program"
grep -q "^ListenStream=211$" "$units/workshop-sockserv.socket" || fail "socket unit not on 211"
for unit in sockserv ledgerwell dockrecv ferrysend; do
  grep -q "^Type=notify$" "$units/workshop-$unit.service" || fail "workshop-$unit is not Type=notify"
done
for unit in ledgerwell dockrecv ferrysend; do
  grep -q "^WatchdogSec=" "$units/workshop-$unit.service" || fail "workshop-$unit has no watchdog"
  grep -q "^Environment=WORKSHOP_DATA_DIR=/var/lib/workshop/" "$units/workshop-$unit.service" ||
    fail "workshop-$unit does not name its data folder"
done
if command -v systemd-analyze >/dev/null; then
  # Verified inside the scratch root, so the programs the units start are the packaged ones;
  # the system's own units (targets the ours refer to) are copied in beside them.
  cp -an /lib/systemd/system/. "$units/" 2>/dev/null || true
  if ! SYSTEMD_LOG_LEVEL=warning systemd-analyze verify --root="$root" \
        "$units"/workshop-*.socket "$units"/workshop-*.service >"$work/verify.log" 2>&1; then
    cat "$work/verify.log"
    fail "systemd-analyze verify"
  fi
  if grep -q "workshop-" "$work/verify.log"; then
    cat "$work/verify.log"
    fail "systemd-analyze reported problems"
  fi
  echo "units verified with systemd-analyze"
else
  echo "systemd-analyze not present: units not verified"
fi
echo "package test passed"
