#!/usr/bin/env bash
# Each script of scripts/ answers --help with its usage, exit status 0, and does nothing else:
# no install, no build, no board; and the scripts that install and build first refuse a command
# line they cannot take before they do.  The scripts run from a copy of scripts/ alone, so that one
# that went on past its help would find no project there to build.
# Usage: script_help_test.sh SOURCE
set -euo pipefail
source="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -a "$source/scripts" "$work/"
failed=0
checked=0
for script in "$work"/scripts/*; do
  name=$(basename "$script")
  [ -x "$script" ] && [[ "$name" != *.sh ]] || continue
  checked=$((checked + 1))
  status=0
  out=$(cd "$work" && timeout 20 "scripts/$name" --help 2>"$work/stderr") || status=$?
  if [ "$status" -ne 0 ]; then
    echo "FAIL: scripts/$name --help ended with status $status: $(head -c 300 "$work/stderr")"
    failed=1
  elif ! grep -q "scripts/$name\b" <<<"$out"; then
    echo "FAIL: scripts/$name --help shows no usage line naming scripts/$name:"
    head -n 5 <<<"$out"
    failed=1
  elif [ "$(grep -cxF -- "$(head -n 1 <<<"$out")" <<<"$out")" -ne 1 ]; then
    echo "FAIL: scripts/$name --help prints its help more than once"
    failed=1
  fi
  left=$(cd "$work" && find . -mindepth 1 -maxdepth 1 ! -name scripts ! -name stderr)
  if [ -n "$left" ]; then
    echo "FAIL: scripts/$name --help made $left"
    failed=1
    (cd "$work" && rm -rf -- $left)
  fi
done
# A command line they cannot take is refused before they install, build or make anything.
for args in "test --fuzz-seconds" "test --fuzz-second 0" "setup --all" "demo --board x" "demo a b" \
            "network-demo --dir x"; do
  status=0
  (cd "$work" && timeout 20 scripts/$args >/dev/null 2>"$work/stderr") || status=$?
  name=${args%% *}
  if [ "$status" -ne 2 ] || ! grep -q "^scripts/$name: .*(scripts/$name --help)\$" "$work/stderr"; then
    echo "FAIL: scripts/$args ended with status $status: $(head -c 300 "$work/stderr")"
    failed=1
  fi
  left=$(cd "$work" && find . -mindepth 1 -maxdepth 1 ! -name scripts ! -name stderr)
  [ -z "$left" ] || { echo "FAIL: scripts/$args made $left"; failed=1; (cd "$work" && rm -rf -- $left); }
done
[ "$checked" -ge 10 ] || { echo "FAIL: only $checked scripts found in $source/scripts"; exit 1; }
[ "$failed" -eq 0 ] && echo "$checked scripts show their help and do nothing else"
exit "$failed"
