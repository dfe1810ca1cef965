#!/usr/bin/env bash
# The board's web page in a real browser: a served board with its web server on loopback, and
# browser_test.py driving Debian's chromium headless through it.
# Usage: browser_test.sh ZELVIC-HOST
set -euo pipefail
host="$1"
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../support/serve_board.sh"
for program in /usr/bin/chromium /usr/bin/chromedriver zip; do
  command -v "$program" >/dev/null || { echo "FAIL: $program is not installed (scripts/setup installs it)"; exit 1; }
done
/usr/bin/python3 -c 'import selenium' || { echo "FAIL: python3-selenium is not installed (scripts/setup installs it)"; exit 1; }
work=$(mktemp -d)
serve_pid=""
cleanup() {
  [ -n "$serve_pid" ] && kill "$serve_pid" 2>/dev/null && wait "$serve_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$host" init "$work/board" >/dev/null
printf 'pass word 2\n' | "$host" user add "$work/board" 'Jo Caller' >/dev/null
"$host" areas "$work/board" 1 --user 'Jo Caller' --subscribe ZELVIC_CHAT >/dev/null
# One e-mail for Jo: his page counts it before he fetches it, and no more after.
printf 'Welcome aboard.\r' | "$host" mail add "$work/board" --to 'Jo Caller' --from Sysop --subject Welcome >/dev/null
serve_board "$host" "$work/board" web || { echo "FAIL: serve did not start"; exit 1; }

# Jo's reply packet to the sysop, as a reader writes it.
mkdir -p "$work/rep" "$work/downloads"
{
  printf '%-128s' "ZELVIC"
  printf '+%-7s%-8s%-5s%-25s%-25s%-25s%-12s%-8s%-6s' 0 12-24-26 10:00 SYSOP "JO CALLER" "From the browser" "" "" 2
  printf '\xe1\0\0\0\0 '
  printf '%-128s' "$(printf 'Hello from a browser.\xe3')"
} >"$work/rep/ZELVIC.MSG"
(cd "$work/rep" && zip -q ZELVIC.REP ZELVIC.MSG)

HOME="$work" /usr/bin/python3 "$here/browser_test.py" "http://127.0.0.1:$web" "$work/downloads" "$work/rep/ZELVIC.REP" ||
  { cat "$work/board/host.log"; exit 1; }
grep -q "Hello from a browser." <<<"$("$host" mail list "$work/board" --to Sysop)" || { echo "FAIL: the reply was not posted"; exit 1; }
grep -q "ZELVIC_CHAT.*yes" <<<"$("$host" areas "$work/board" 1 --user 'Jo Caller')" || { echo "FAIL: the area is not subscribed"; exit 1; }
echo "PASS"
