#!/usr/bin/env bash
# dist/zelvic-host.logrotate, pointed at a board of this run, is one logrotate takes: a forced
# rotation moves host.log away, beside the host's own host.log.1, and runs the postrotate step
# (here a mark instead of the SIGHUP).
# Usage: logrotate_test.sh DIST-SNIPPET
set -euo pipefail
command -v logrotate >/dev/null || { echo "FAIL: logrotate is not installed (scripts/setup installs it)"; exit 1; }
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
user=$(id -un) group=$(id -gn)
grep -q 'systemctl kill --kill-whom=main --signal=HUP zelvic-host.service' "$1" || { echo "FAIL: the snippet sends no SIGHUP"; exit 1; }
sed -e "s|/srv/zelvic|$t|" -e "s|su zelvic zelvic|su $user $group|" -e "s|create 0600 zelvic zelvic|create 0600 $user $group|" \
  -e "s|systemctl kill .*$|touch '$t/rotated'|" "$1" >"$t/conf"
chmod 0644 "$t/conf"
echo "a line" >"$t/host.log"
out=$(logrotate -f -s "$t/state" "$t/conf" 2>&1) || { echo "FAIL: logrotate: $out"; exit 1; }
if grep -qi error <<<"$out"; then echo "FAIL: logrotate: $out"; exit 1; fi
# host.log.1 is the host's own, for a host.log at its cap: a week kept there would be replaced.
[ ! -e "$t/host.log.1" ] || { echo "FAIL: the week was kept as host.log.1, which the host's own cap replaces"; exit 1; }
rotated=("$t"/host.log-*)
[ -f "${rotated[0]}" ] && [ -f "$t/rotated" ] && [ -f "$t/host.log" ] || { echo "FAIL: nothing was rotated"; ls -l "$t"; exit 1; }
[ "$(stat -c %a "$t/host.log")" = 600 ] || { echo "FAIL: the new host.log is not the owner's only"; exit 1; }
echo PASS
