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
         ./lib/systemd/system/workshop-sockserv.socket ./lib/systemd/system/workshop-sockserv.service \
         ./lib/systemd/system/workshop-ledgerwell.service ./lib/systemd/system/workshop-dockrecv.service \
         ./lib/systemd/system/workshop-ferrysend.service; do
  grep -qxF "$f" "$work/files" || fail "missing from the package: $f"
done
if grep -E '^\./opt/workshop/(Ledgerwell|Ferrysend|Dockrecv)/configure\.ini$|classes\.ini$' "$work/files"; then
  fail "the package must not own a station's settings"
fi

# Declared dependencies: the shared libraries found by dpkg-shlibdeps and the user tools.
depends="$(dpkg-deb -f "$deb" Depends)"
for d in libc6 libsqlite3-0 libzstd1 passwd; do
  [[ "$depends" == *"$d"* ]] || fail "Depends lacks $d: $depends"
done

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

configure
ini="$root/opt/workshop/Ledgerwell/configure.ini"
cmp -s "$ini" "$root/opt/workshop/share/defaults/Ledgerwell/configure.ini" ||
  fail "postinst did not put the sample configure.ini in place"
grep -q "useradd --system --user-group" "$work/calls" || fail "postinst created no system user"
grep -qi "LocalServer=$root/opt/workshop/Ledgerwell/Ledgerwell" "$root/opt/workshop/classes/classes.ini" ||
  fail "postinst did not register the class with its executable"
printf '[DATABASE]\r\nserver=station-own\r\n' >"$ini"
configure 1.10.0  # an upgrade
grep -q "station-own" "$ini" || fail "an upgrade overwrote the station's configure.ini"
[ -d "$root/opt/workshop/Ledgerwell/db" ] || fail "postinst made no database folder"

# Units.
units="$root/lib/systemd/system"
grep -q "^ExecStart=/opt/workshop/sockserv/sockserv " "$units/workshop-sockserv.service" ||
  fail "sockserv unit names the wrong program"
grep -q "^ListenStream=211$" "$units/workshop-sockserv.socket" || fail "socket unit not on 211"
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
