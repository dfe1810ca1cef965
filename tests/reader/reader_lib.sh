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

# Up to a minute for a command to succeed: on a loaded machine what is waited for comes late, and
# every key waits for what it answers to show, so only a fault waits the whole minute.
wait_until() {
  local deadline=$((SECONDS + 60))
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}
# The run's own tmux server, a new one for each start of the reader (a server whose last session
# was just killed may still be ending when the next one connects); another test's (or anyone's)
# sessions never share it.
starts=0
tm() { tmux -L "$session-$starts" "$@"; }
keys() { tm send-keys -t "$session" "$@"; }
screen() { tm capture-pane -t "$session" -p; }
screen_shows() { grep -E -q -- "$1" <<<"$(screen)"; }
screen_lacks() { ! screen_shows "$1"; }
wait_for() {  # $1: an extended regular expression
  wait_until screen_shows "$1" || { echo "FAIL: the reader never showed '$1'"; screen; exit 1; }
}
wait_gone() {  # $1: an extended regular expression
  wait_until screen_lacks "$1" || { echo "FAIL: the reader kept showing '$1'"; screen; exit 1; }
}
# The reader takes keys typed ahead of its screens only in part (a cursor key typed while it sets
# up its screen is lost), so each key goes once the screen shows that the one before has been
# taken: press KEY, then wait for what it shows.
press() {  # $1: the key (a tmux key name); $2: an extended regular expression for what it shows
  keys "$1"
  wait_for "$2"
}
# A line's words typed into the field under the cursor, waited for until the field shows them.
type_field() {  # $1: the text; $2: an extended regular expression for the field with it
  keys -l -- "$1"
  wait_for "$2"
}
# The line of the screen the cursor is on, and the row of a list the reader shows in reverse video
# (its cursor): a key that moves either is waited for until it has moved.
cursor_line() {
  local row
  row=$(tm display-message -p -t "$session" '#{cursor_y}')
  screen | sed -n "$((row + 1))p"
}
cursor_on() { grep -E -q -- "$1" <<<"$(cursor_line)"; }
wait_cursor_on() {  # $1: an extended regular expression for the line the cursor is on
  wait_until cursor_on "$1" || { echo "FAIL: the reader's cursor never came to '$1'"; cursor_line; screen; exit 1; }
}
highlighted() {
  tm capture-pane -t "$session" -p -e | grep -P '\x1b\[(?:[0-9;]*;)?7(?:;[0-9;]*)?m' | sed 's/\x1b\[[0-9;]*m//g'
}
highlight_left() { [ "$(highlighted)" != "$1" ]; }
# Down the list the reader shows until its cursor row matches; one key at a time, each waited for
# until the cursor has moved.
select_row() {  # $1: an extended regular expression for the row
  local row
  for _ in $(seq 1 40); do
    row=$(highlighted)
    if grep -E -q -- "$1" <<<"$row"; then return 0; fi
    keys Down
    wait_until highlight_left "$row" || { echo "FAIL: the reader's list ends before a row '$1'"; screen; exit 1; }
  done
  echo "FAIL: no row '$1' in the reader's list"; screen; exit 1
}
# Out of the reader from its area list (past the board's goodbye.txt), waited for until it has
# ended: its reply packet is then written whole.
quit_reader() {
  press q "ANSI View: goodbye.txt"
  keys q
  wait_until reader_ended || { echo "FAIL: the reader did not end"; screen; exit 1; }
}
reader_ended() { ! tm has-session -t "$session" 2>/dev/null; }

# An editor for the reader that writes TEXT (printf escapes) into the letter.  The reader takes a
# text whose time stamp did not change for no answer: the editor sets it a second on.
write_editor() {  # $1: TEXT
  {
    echo '#!/bin/sh'
    printf 'printf "%s" > "$1"\n' "$1"
    # shellcheck disable=SC2016  # expanded by the editor
    echo 'touch -d "@$(( $(stat -c %Y "$1") + 1 ))" "$1"'
  } > "$work/editor"
  chmod +x "$work/editor"
}

# The reader on a packet, with a fresh home (so no reply packet from before) and the editor if
# given, past its first-run questions: it does not edit its settings and leaves the board's
# hello.txt.  The bulletins question comes next, over the area list.
start_reader() {  # $1: the packet; $2: the editor
  tm kill-server 2>/dev/null || true
  starts=$((starts + 1))
  rm -rf "$work/home" && mkdir -p "$work/home"
  HOME="$work/home" tm new-session -d -s "$session" -x 110 -y 32 \
    "HOME='$work/home'${2:+ EDITOR='$2'} mm '$1'"
  wait_for "Edit .mmailrc now"
  keys n Enter   # a line the terminal reads before the reader takes it
  wait_for "ANSI View: hello.txt"
  press q "View bulletins"
}
# Past the bulletins question (no) to the area list.
skip_bulletins() {
  press Right '\[No\]'
  keys Enter
  wait_gone "View bulletins"
}

# From the area list, an answer in its area to the first message of an area, with the editor's
# text, not private (in an echo area the reader asks), no tagline.  Back at the message.
reply_to_first() {  # $1: the area's name in the list; $2: the first message's subject
  select_row " $1 "
  press Enter "Unread in $1"
  press Enter "Subj: $2"
  press R "Reply goes to area"
  press Enter "Subj: Re: $2"
  keys Enter
  wait_until screen_shows "Make letter private|Taglines, " || { echo "FAIL: the reader asked nothing after the editor"; screen; exit 1; }
  if screen_shows "Make letter private"; then
    press Enter "Taglines, "
  fi
  keys q
  wait_gone "Taglines, "
}
# From the area list, a new letter in an area (E) to NAME with SUBJECT and the editor's text, no
# tagline.  The reader starts it in the subject field, the one below "To: All".
write_letter() {  # $1: the area's row in the list; $2: NAME; $3: SUBJECT
  select_row "$1"
  press E "Subj:"
  wait_cursor_on "Subj:"
  keys Up
  wait_cursor_on "To: All"
  keys BSpace BSpace BSpace
  type_field "$2" "To: $2"  # "All" erased, or the field would show "All$2"
  keys Enter
  wait_cursor_on "Subj:"
  type_field "$3" "Subj: $3"
  keys Enter
  wait_for "Taglines, "
  keys q
  wait_gone "Taglines, "
}
# From a message back to the area list.
back_to_areas() {  # $1: what the area list shows
  press q "Enter: read letter"
  press q "Enter: select area"
  wait_for "$1"
}
