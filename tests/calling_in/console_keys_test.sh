#!/usr/bin/env bash
# The local console on a real terminal (tmux): a cursor key is no typing, Ctrl-C hangs up as
# Ctrl-D does, which the console says once at the start, and zelvic-host kick ends its call.
# Usage: console_keys_test.sh ZELVIC-HOST
set -euo pipefail
host="$1"
command -v tmux >/dev/null || { echo "FAIL: tmux is not installed (scripts/setup installs it)"; exit 1; }
work=$(mktemp -d)
# A tmux server of this run's own for each call (a server that is just ending is never reused).
calls=0
session="consolekeys$$"
tm() { tmux -L "$session-$calls" "$@"; }
cleanup() {
  for n in $(seq 1 "$calls"); do tmux -L "$session-$n" kill-server 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
"$host" init "$work/board" >/dev/null

screen() { tm capture-pane -t "$session" -p -S - -E -; }
wait_for() {  # $1: the text; $2: seconds at most (a minute unless given)
  local tries=$(( ${2:-60} * 5 )) text="${1%"${1##*[! ]}"}"
  for _ in $(seq 1 "$tries"); do
    if grep -F -q -- "$text" <<<"$(screen)"; then return 0; fi
    sleep 0.2
  done
  echo "FAIL: the console never showed '$1'"; screen; exit 1
}
call() {
  tm kill-server 2>/dev/null || true
  calls=$((calls + 1))
  tm new-session -d -s "$session" -x 120 -y 40 "$host local '$work/board'; echo \"local ended: \$?\"; sleep 60"
}

# A cursor key at the menu leaves nothing on the line: "q" after it still quits.
call
wait_for "Local console: Ctrl-D or Ctrl-C hangs up."
wait_for "[Q]uit"
tm send-keys -t "$session" Up Left
tm send-keys -t "$session" -l q
tm send-keys -t "$session" Enter
wait_for "local ended: 0"
out=$(screen)
grep -x -q ": q" <<<"$out" || { echo "FAIL: the cursor keys reached the line"; echo "$out"; exit 1; }
[ "$(grep -c -F "Local console: Ctrl-D or Ctrl-C hangs up." <<<"$out")" -eq 1 ] || { echo "FAIL: the hang-up keys were not told once"; echo "$out"; exit 1; }
grep -q "ended: the caller quit" "$work/board/host.log" || { echo "FAIL: the q after the cursor keys did not quit"; cat "$work/board/host.log"; exit 1; }

# Ctrl-C at the menu hangs up.
call
wait_for "[Q]uit"
tm send-keys -t "$session" C-c
wait_for "local ended: 0"
grep -q "ended: the caller hung up" "$work/board/host.log" || { echo "FAIL: Ctrl-C did not hang up"; cat "$work/board/host.log"; exit 1; }
# kick ends the console's call as well: the door takes its exit path.
call
wait_for "[Q]uit"
"$host" kick "$work/board" 0 >"$work/kick.out" 2>&1 || { echo "FAIL: kick"; cat "$work/kick.out"; exit 1; }
wait_for "The sysop has ended your call."
wait_for "local ended: 0"
[ "$(grep -c "ended: the caller hung up" "$work/board/host.log")" -eq 2 ] || { echo "FAIL: kick did not hang up"; cat "$work/board/host.log"; exit 1; }
grep -q "the sysop ends the call of Sysop (zelvic-host kick)" "$work/board/host.log" || { echo "FAIL: the kick is not in the log"; exit 1; }
echo "PASS"
