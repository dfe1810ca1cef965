# Shared by the reader tests, which source it: a scratch folder and a tmux session for the offline
# reader (mm), calls through "zelvic-host local", driving the reader and checking what it shows.
# The sourcing script sets $host (the zelvic-host program) first.

# shellcheck source=../support/local_caller.sh
. "$(dirname "${BASH_SOURCE[0]}")/../support/local_caller.sh"

# A fresh scratch folder $work and tmux session $session (named PREFIX and the shell's id); both go
# when the script ends.
reader_setup() {  # $1: the session's prefix
  # The reader tests drive the real reader: one of its programs missing fails the test.
  for program in mm tmux unzip; do
    command -v "$program" >/dev/null || { echo "FAIL: $program is not installed"; exit 1; }
  done
  work=$(mktemp -d)
  session="$1$$"
  trap 'tm kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
  fail=0
}

# Checks of $out: a failed one is told and sets $fail; check_done ends the script, showing $out, once
# any has failed.
check() {
  if ! grep -E -q -- "$1" <<<"$out"; then echo "FAIL: expected a line matching: $1"; fail=1; fi
}
check_not() {
  if grep -E -q -- "$1" <<<"$out"; then echo "FAIL: expected no line matching: $1"; fail=1; fi
}
check_done() {
  if [ "$fail" -ne 0 ]; then echo "$out"; exit 1; fi
}

# One call at the board's console (local_call with $host).
call_local() {  # $1: the board; $2: the keys; the rest: further options of "local"
  local_call "$host" "$@"
}
# [D]: e-mail, public messages, bulletins, files, the echo network; Zmodem (the console keeps a
# copy); no retry; no pointers.  Any packet left from before goes first.
download_keys='d\ry\ry\ry\ry\ry\rz\rn\rn\rq\r'
make_packet() {  # $1: the board; the rest: further options of "local"
  local board="$1"
  shift
  rm -f "$board/downloads/zelvic.qwk"
  call_local "$board" "$download_keys" "$@" >/dev/null
}
# make_packet, and the packet it made as $packet (the test fails without one).
make_first_packet() {  # $1: the board; the rest: further options of "local"
  make_packet "$@"
  packet="$1/downloads/zelvic.qwk"
  [ -f "$packet" ] || { echo "FAIL: no packet was made"; exit 1; }
}
# [U] with Zmodem of the reply packet copied into the board's uploads.
upload_reply() {  # $1: the board; $2: the reply packet
  cp "$2" "$1/uploads/"
  call_local "$1" 'u\rz\rq\r'
}

# Up to ten seconds for a command to succeed.
wait_until() {
  for _ in $(seq 1 50); do
    if "$@"; then return 0; fi
    sleep 0.2
  done
  return 1
}
# The run's own tmux server: another test's (or anyone's) sessions never share it.
tm() { tmux -L "$session" "$@"; }
keys() { tm send-keys -t "$session" "$@"; }
screen() { tm capture-pane -t "$session" -p; }
screen_shows() { grep -E -q -- "$1" <<<"$(screen)"; }
wait_for() {  # $1: an extended regular expression
  wait_until screen_shows "$1" || { echo "FAIL: the reader never showed '$1'"; screen; exit 1; }
}

# An editor for the reader that writes TEXT (printf escapes) into the letter, after DELAY seconds if
# given (the reader takes a text whose time stamp did not change for no answer).
write_editor() {  # $1: TEXT; $2: DELAY
  {
    echo '#!/bin/sh'
    if [ -n "${2:-}" ]; then echo "sleep $2"; fi
    printf 'printf "%s" > "$1"\n' "$1"
  } > "$work/editor"
  chmod +x "$work/editor"
}

# The reader on a packet, with a fresh home (so no reply packet from before) and the editor if
# given, past its first-run questions: it does not edit its settings and leaves the board's
# hello.txt.  The area list with the bulletins question comes next.
start_reader() {  # $1: the packet; $2: the editor
  rm -rf "$work/home" && mkdir -p "$work/home"
  HOME="$work/home" tm new-session -d -s "$session" -x 110 -y 32 \
    "HOME='$work/home'${2:+ EDITOR='$2'} mm '$1'"
  wait_for "Edit .mmailrc now"
  keys n Enter
  wait_for "ANSI View: hello.txt"
  keys q
}

# From the area list, an answer in its area to the first message of an area, with the editor's
# text, not private, no tagline.
reply_to_first() {  # $1: the keys down from the area under the cursor; $2: the first message's subject
  # shellcheck disable=SC2086
  keys $1
  sleep 0.3
  keys Enter
  wait_for "Unread in"
  keys Enter
  wait_for "Subj: $2"
  keys R
  wait_for "Reply goes to area"
  keys Enter
  wait_for "Subj: Re: $2"
  keys Enter
  wait_for "Make letter private"
  keys Enter
  wait_for "Taglines"
  keys Escape
  sleep 1
}
# From a message back to the area list.
back_to_areas() {  # $1: what the area list shows
  keys q
  sleep 0.3
  keys q
  wait_for "$1"
}
