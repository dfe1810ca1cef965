#!/usr/bin/env bash
# Installs the build into a temporary prefix as a packaged board takes it: the programs stripped,
# crashmail-setup, the manual pages, the share/ files and the manual.  The installed host makes a
# board, finds the installed door beside itself and calls it once; each manual page is the one
# its installed program's --help makes, and shows every line of that help.
# Usage: install_test.sh BUILD CMAKE SOURCE
set -euo pipefail
build="$1"
cmake="$2"
source="$3"
for program in groff readelf; do
  command -v "$program" >/dev/null || { echo "FAIL: $program is not installed (scripts/setup installs it)"; exit 1; }
done
# A prefix with a blank in its path, as a sysop's may have: what is installed must carry it whole.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
prefix="$scratch/a prefix"
fail() { echo "FAIL: $*"; exit 1; }
"$cmake" --install "$build" --prefix "$prefix" >/dev/null

# The programs, stripped by default: no debugging information and no symbol table.
for p in zelvic-host qwkdoor qwkdoor-669b squish-check; do
  [ -x "$prefix/bin/$p" ] || { ls -R "$prefix"; fail "missing: bin/$p"; }
  if readelf -S -W "$prefix/bin/$p" | grep -Eq '\.(debug_[a-z]+|symtab) '; then
    fail "bin/$p is not stripped ($(stat -c %s "$prefix/bin/$p") bytes)"
  fi
done
[ -x "$prefix/bin/crashmail-setup" ] || fail "missing: bin/crashmail-setup"
"$prefix/bin/crashmail-setup" --help | grep -q 'crashmail-setup BOARD' || fail "crashmail-setup --help"

# share/: the unit starts the installed host; network-demo's library finds crashmail-setup.
share="$prefix/share/qwkdoor"
for f in zelvic-host.service zelvic-host.logrotate network-lib.sh; do
  [ -f "$share/$f" ] || fail "missing: share/qwkdoor/$f"
done
grep -qxF "ExecStart=\"$prefix/bin/zelvic-host\" serve /srv/zelvic" "$share/zelvic-host.service" ||
  fail "the installed unit does not start the installed host: $(grep ExecStart "$share/zelvic-host.service")"
command -v systemd-analyze >/dev/null || fail "systemd-analyze is missing (scripts/setup installs it)"
verified=$(systemd-analyze verify "$share/zelvic-host.service" 2>&1) ||
  fail "systemd does not take the installed unit: $verified"
# The unit's comment names a section of the sysop's guide that is there.
section=$(sed -n '1,3s/.*See "\([^"]*\)" in the.*/\1/p' "$source/dist/zelvic-host.service")
grep -qx "## $section" "$source/docs/sysop.md" || fail "the unit names the section \"$section\", which docs/sysop.md lacks"
cmp -s "$source/dist/zelvic-host.logrotate" "$share/zelvic-host.logrotate" || fail "the logrotate snippet differs"
# shellcheck disable=SC1091
found=$(ZELVIC_HOST=/bin/false bash -c ". '$share/network-lib.sh' && echo \"\$NET_CRASHMAIL_SETUP\"")
[ "$(cd "$(dirname "$found")" && pwd)/crashmail-setup" = "$prefix/bin/crashmail-setup" ] ||
  fail "network-lib.sh looks for crashmail-setup at $found"

# The manual: the README and every page of docs/.
for f in README.md $(cd "$source" && ls docs/*.md); do
  cmp -s "$source/$f" "$prefix/share/doc/qwkdoor/$f" || fail "missing or different: share/doc/qwkdoor/$f"
done

# The manual pages: made again from the installed programs they are the same, groff reads them
# without a warning, and the page shows each line of the program's --help.
man="$prefix/share/man/man1"
check_page() {  # $1: the program; $2: its page; the rest: the pages it names
  local program="$1" page="$2"
  shift 2
  [ -f "$page" ] || fail "missing: ${page#"$prefix"/}"
  sh "$source/cmake/manpage.sh" "$prefix/bin/$program" "$program" "$(sed -n '1s/.*"qwkdoor \([^"]*\)".*/\1/p' "$page")" "$@" |
    cmp -s - "$page" || fail "${page#"$prefix"/} is not what $program --help says"
  local warnings shown
  warnings=$(groff -man -Tascii -ww -z "$page" 2>&1) || fail "groff: $warnings"
  [ -z "$warnings" ] || fail "groff warns about ${page#"$prefix"/}: $warnings"
  shown=$(groff -man -Tascii -P-cbou "$page" 2>/dev/null | tr -s ' ')
  while IFS= read -r line; do
    line=$(tr -s ' ' <<<"$line")
    [ -z "${line// /}" ] || grep -qF -- "${line# }" <<<"$shown" || fail "${page#"$prefix"/} does not show: $line"
  done < <("$prefix/bin/$program" --help | sed 1d)
}
check_page zelvic-host "$man/zelvic-host.1" qwkdoor squish-check
check_page qwkdoor "$man/qwkdoor.1" zelvic-host
grep -qx '.so man1/qwkdoor.1' "$man/qwkdoor-669b.1" || fail "qwkdoor-669b.1 is not the door's page"
"$prefix/bin/zelvic-host" --help | grep -q '^Usage: zelvic-host ' || fail "the usage names no zelvic-host"

grep -q '^zelvic-host ' <<<"$("$prefix/bin/zelvic-host" --version)" || fail "no version"
"$prefix/bin/zelvic-host" init "$prefix/board" >/dev/null
grep -q "^door_command = 'qwkdoor C:" "$prefix/board/board.toml" || { cat "$prefix/board/board.toml"; exit 1; }
out="$(printf 'q\r' | timeout 60 "$prefix/bin/zelvic-host" local "$prefix/board" 2>&1)"
case "$out" in
  *"Version 2.17n 7.0"*) ;;
  *) fail "the installed door did not run: $out" ;;
esac
echo ok
