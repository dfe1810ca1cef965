#!/usr/bin/env bash
# The README's "Calling in" steps, as a caller takes them: ztelnet (of zssh) calls the board that
# `serve` runs, downloads a packet with Zmodem, uploads a reply packet, and quits.
# Usage: calling_in_test.sh ZELVIC-HOST
set -euo pipefail
host="$1"
. "$(cd "$(dirname "$0")/.." && pwd)/support/serve_board.sh"
for program in ztelnet telnet tmux rz sz unzip zip; do
  command -v "$program" >/dev/null || { echo "FAIL: $program is not installed (scripts/setup installs it)"; exit 1; }
done
work=$(mktemp -d)
session="callingin$$"
# A tmux server of this run's own: another test's (or anyone's) sessions never share it.
tm() { tmux -L "$session" "$@"; }
serve_pid=""
cleanup() {
  tm kill-server 2>/dev/null || true
  [ -n "$serve_pid" ] && kill "$serve_pid" 2>/dev/null && wait "$serve_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$host" init "$work/board" >/dev/null
serve_board "$host" "$work/board" || { echo "FAIL: serve did not start"; exit 1; }

mkdir -p "$work/caller"
tm new-session -d -s "$session" -x 120 -y 40 -c "$work/caller" "ztelnet 127.0.0.1 $port"
tm set-option -t "$session" remain-on-exit on >/dev/null  # the screen stays when the board hangs up
screen() { tm capture-pane -t "$session" -p -S - -E -; }
# The screen as tmux shows it has no blanks at the ends of lines: neither has what is waited for.
# A text waited for is a new showing of it: the menu's "[Q]uit" of the last call does not answer
# for the next one (each wait takes one more of its showings).
declare -A seen=()
wait_for() {  # $1: the text; $2: seconds at most (a minute unless given)
  local tries=$(( ${2:-60} * 5 )) text="${1%"${1##*[! ]}"}" shown
  for _ in $(seq 1 "$tries"); do
    shown=$(grep -a -F -o -- "$text" <<<"$(screen)" | wc -l || true)
    if [ "$shown" -gt "${seen[$text]:-0}" ]; then seen[$text]=$((${seen[$text]:-0} + 1)); return 0; fi
    sleep 0.2
  done
  echo "FAIL: the caller never saw '$1' (again)"; screen; exit 1
}
type_line() { tm send-keys -t "$session" -l -- "$1"; tm send-keys -t "$session" Enter; }
# Answers a prompt once it is on the screen, after the text of the answers before it.
answer() { wait_for "$1"; type_line "$2"; }

answer "Name: " "Sysop"
answer "Password: " "sysop"
answer "ANSI graphics (y/N)? " "n"
answer "show the top of a box (y/N)? " "n"

# Download: [D], the questions, [Z]modem; then the escape key (Ctrl-Space) and rz.
answer "[Q]uit" "d"
answer "Collect new email (y/N)?" "y"
answer "Collect new public messages (y/N)?" "y"
answer "Collect new bulletins (y/N)?" "n"
answer "Collect new File listings (y/N)?" "n"
answer "Collect new Zelvic Echo Net messages (y/N)?" "y"
answer "Download with [X]modem, [Y]modem, [Z]modem or [Q]uit: " "z"
# The board's sender has started once its first header (ZRQINIT) shows.
wait_for "**B00"
tm send-keys -t "$session" C-Space
answer "zssh >" "rz"
answer "If your download failed, do you want to try again (y/N)?" "n"
answer "Set High Msg Pointers (Y/n)?" "y"
[ -f "$work/caller/zelvic.qwk" ] || { echo "FAIL: no zelvic.qwk arrived"; screen; exit 1; }
grep -q messages.dat <<<"$(unzip -l "$work/caller/zelvic.qwk")" || { echo "FAIL: the packet holds no messages.dat"; exit 1; }

# A reply packet as a reader writes it: ZELVIC.MSG (the BBS ID block, then a reply to the sysop:
# its 128-byte header and one block of text) in zelvic.rep.
msg="$work/caller/ZELVIC.MSG"
{
  printf '%-128s' "ZELVIC"
  printf '+%-7s%-8s%-5s%-25s%-25s%-25s%-12s%-8s%-6s' 0 12-24-26 10:00 SYSOP SYSOP "Called in" "" "" 2
  printf '\xe1\0\0\0\0 '
  printf '%-128s' "$(printf 'Hello over ztelnet.\xe3')"
} >"$msg"
[ "$(stat -c %s "$msg")" -eq 384 ] || { echo "FAIL: the reply file is not three blocks"; exit 1; }
(cd "$work/caller" && zip -q zelvic.rep ZELVIC.MSG)

# Upload: [U], [Z]modem; then the escape key and sz with the packet.
answer "[Q]uit" "u"
answer "Upload with [X]modem, [Y]modem, [Z]modem or [Q]uit: " "z"
# The board's receiver has started once its first header (ZRINIT) shows.
wait_for "**B01"
tm send-keys -t "$session" C-Space
answer "zssh >" "sz zelvic.rep"
# ztelnet's sz exits without its closing "OO" getting through; the board's receiver is given it a
# moment after its last answer, instead of waiting out three tries of ten seconds.
wait_for "Email to SYSOP" 15
answer "[Q]uit" "q"
wait_for "Goodbye"

out=$(screen)
fail=0
# What the archivers printed reached the caller with DOS names relative to the door's folder.
if grep -F -q -- "$work" <<<"$out"; then echo "FAIL: the caller saw the board's directories"; fail=1; fi
grep -F -q -- "inflating: mail\\ZELVIC.MSG" <<<"$out" || { echo "FAIL: unzip's lines are not DOS names"; fail=1; }

kill "$serve_pid"
wait "$serve_pid" 2>/dev/null || true
serve_pid=""
grep -q "Hello over ztelnet." <<<"$("$host" mail list "$work/board" --to Sysop)" || { echo "FAIL: the reply was not posted"; fail=1; }
log="$work/board/host.log"
for line in "Sysop logged in from 127.0.0.1" "packet zelvic.qwk made: " "e-mail from Sysop to SYSOP stored" \
  "bytes as zelvic.rep" "the door (task 1) ended: the caller quit"; do
  grep -F -q -- "$line" "$log" || { echo "FAIL: the log has no line with: $line"; fail=1; }
done
[ "$fail" -eq 0 ] || { echo "$out"; cat "$log"; exit 1; }
echo "PASS"
