#!/usr/bin/env bash
# A real offline reader opens the (QWKE) packet the door made for the sample board (its conference list,
# message counts, headers and texts are what the board holds) and writes replies that [U] posts:
# a letter to the sysop, and answers to a message of the *.MSG and of the Squish echo area.
# Usage: reader_test.sh ZELVIC-HOST SQUISH-CHECK
set -euo pipefail
host="$1"
squish_check="$2"
if ! command -v mm >/dev/null || ! command -v tmux >/dev/null; then
  echo "FAIL: the QWK reader (mm) or tmux is not installed"
  exit 1
fi
work=$(mktemp -d)
session="qwkreader$$"
trap 'tmux kill-session -t "$session" 2>/dev/null || true; rm -rf "$work"' EXIT

"$host" init "$work/board" >/dev/null
# [D]: e-mail, public messages, bulletins, files, the echo network; Zmodem (the console keeps a
# copy); no retry; no pointers.
printf 'd\ry\ry\ry\ry\ry\rz\rn\rn\rq\r' | timeout 60 "$host" local "$work/board" >/dev/null 2>&1
packet="$work/board/downloads/zelvic.qwk"
[ -f "$packet" ] || { echo "FAIL: no packet was made"; exit 1; }

mkdir -p "$work/home"
HOME="$work/home" tmux new-session -d -s "$session" -x 110 -y 32 "HOME='$work/home' mm '$packet'"
screen() { tmux capture-pane -t "$session" -p; }
wait_for() {
  for _ in $(seq 1 50); do
    if screen | grep -q -- "$1"; then return 0; fi
    sleep 0.2
  done
  echo "FAIL: the reader never showed '$1'"; screen; exit 1
}
# The first run writes the reader's settings and asks whether to edit them.
wait_for "Edit .mmailrc now"
tmux send-keys -t "$session" n Enter
wait_for "ANSI View: hello.txt"
tmux send-keys -t "$session" q
wait_for "Subscribed Areas"
out=$(screen)
fail=0
check() {
  if ! grep -E -q -- "$1" <<<"$out"; then echo "FAIL: expected a line matching: $1"; fail=1; fi
}
check 'PERS +Letters addressed to you +1 +1'
check ' 0 +Private Email +1 +1'
check ' 1 +General +2 +2'
check ' 2 +Linux Corner +1 +1'
check '65 +ZELVIC_CHAT +3 +3'
check '66 +LINUX_TALK +2 +2'
check 'Name: Zelvic Sample Board'
check 'Door: qwkdoor 2.17n'
if [ "$fail" -ne 0 ]; then echo "$out"; exit 1; fi

# The messages of a folder with their headers, and one message's text.  The reader asks whether
# to show the bulletins and new files first: no.  Its cursor starts on the personal area.
tmux send-keys -t "$session" Right Enter
sleep 0.5
tmux send-keys -t "$session" Down Down
sleep 0.3
tmux send-keys -t "$session" Enter
wait_for "Unread in General"
out=$(screen)
check '1 +ZELVIC HOST +ALL +Welcome to the board'
check '1 +SYSOP +ALL +Welcome to the board'
tmux send-keys -t "$session" Enter
wait_for "Subj: Welcome to the board"
out=$(screen)
check 'From: ZELVIC HOST'
check 'Message 1 Response 0'
check 'This is the General folder. Say hello.'
if [ "$fail" -ne 0 ]; then echo "$out"; exit 1; fi

# The reader writes a private letter to the sysop into its reply packet; [U] posts it.
tmux kill-session -t "$session"
rm -rf "$work/home" && mkdir -p "$work/home"
printf '#!/bin/sh\nprintf "Hello from the offline reader.\\nSecond line.\\n" > "$1"\n' > "$work/editor"
chmod +x "$work/editor"
HOME="$work/home" tmux new-session -d -s "$session" -x 110 -y 32 \
  "HOME='$work/home' EDITOR='$work/editor' mm '$packet'"
wait_for "Edit .mmailrc now"
tmux send-keys -t "$session" n Enter
wait_for "ANSI View: hello.txt"
tmux send-keys -t "$session" q
wait_for "View bulletins"
tmux send-keys -t "$session" Right Enter
sleep 0.5
tmux send-keys -t "$session" Down E        # a letter in area 0, Private Email
wait_for "Subj:"
tmux send-keys -t "$session" Up BSpace BSpace BSpace Sysop Enter
tmux send-keys -t "$session" "Offline hello" Enter
# The packet's toreader.ext marks e-mail private-only: the reader asks nothing.
wait_for "Taglines"
tmux send-keys -t "$session" Escape
reply="$work/home/mmail/up/zelvic.rep"
for _ in $(seq 1 50); do [ -f "$reply" ] && break; sleep 0.2; done
[ -f "$reply" ] || { echo "FAIL: the reader wrote no reply packet"; screen; exit 1; }
tmux kill-session -t "$session"
cp "$reply" "$work/board/uploads/"
printf 'u\rz\rq\r' | timeout 60 "$host" local "$work/board" >/dev/null 2>&1
mail=$("$host" mail list "$work/board" --to Sysop)
out="$mail"
check 'To: Sysop +From: Sysop .*State: new'
check 'Subject: Offline hello'
check 'Hello from the offline reader.'
if [ "$fail" -ne 0 ]; then echo "$out"; exit 1; fi

# The reader answers an echo message of each kind of area: the first of ZELVIC_CHAT (*.MSG) and
# the first of LINUX_TALK (Squish).  [U] posts both; another caller's next [D] brings them.
rm -rf "$work/home" && mkdir -p "$work/home"
# The reader takes a text whose time stamp did not change for no answer: the editor waits a second.
printf '#!/bin/sh\nsleep 1\nprintf "Echo answer from the offline reader.\\n" > "$1"\n' > "$work/editor"
HOME="$work/home" tmux new-session -d -s "$session" -x 110 -y 32 \
  "HOME='$work/home' EDITOR='$work/editor' mm '$packet'"
wait_for "Edit .mmailrc now"
tmux send-keys -t "$session" n Enter
wait_for "ANSI View: hello.txt"
tmux send-keys -t "$session" q
wait_for "View bulletins"
tmux send-keys -t "$session" Right Enter
sleep 0.5
reply_to_first() {  # $1: how many areas down from the personal area; $2: the first message's subject
  # shellcheck disable=SC2086
  tmux send-keys -t "$session" $1
  sleep 0.3
  tmux send-keys -t "$session" Enter
  wait_for "Unread in"
  tmux send-keys -t "$session" Enter
  wait_for "Subj: $2"
  tmux send-keys -t "$session" R
  wait_for "Reply goes to area"
  tmux send-keys -t "$session" Enter
  wait_for "Subj: Re: $2"
  tmux send-keys -t "$session" Enter
  wait_for "Make letter private"
  tmux send-keys -t "$session" Enter
  wait_for "Taglines"
  tmux send-keys -t "$session" Escape
  sleep 1
}
reply_to_first "Down Down Down Down" "Hello from the hub"
for _ in $(seq 1 50); do [ -f "$reply" ] && break; sleep 0.2; done
tmux send-keys -t "$session" q
sleep 0.3
tmux send-keys -t "$session" q
wait_for "Subscribed Areas"
reply_to_first "Down" "A new kernel"
sleep 1
tmux kill-session -t "$session"
[ -f "$reply" ] || { echo "FAIL: the reader wrote no reply packet"; exit 1; }
cp "$reply" "$work/board/uploads/"
uploaded=$(printf 'u\rz\rq\r' | timeout 60 "$host" local "$work/board" 2>&1 | tr -d '\r')
out="$uploaded"
check 'Zelvic Echo Net Msg - ZELVIC_CHAT'
check 'Zelvic Echo Net Msg - LINUX_TALK'
check 'New Msg 5'
check 'New Msg 3'
if [ "$fail" -ne 0 ]; then echo "$out"; exit 1; fi
# The *.MSG reply: the next number above the tosser's mark, in lower case, with the caller's
# name, the reader's subject, the door's tear line and the origin line with the board's address.
msg="$work/board/fidonet/chat/5.msg"
[ -f "$msg" ] || { echo "FAIL: no 5.msg in the *.MSG area"; ls "$work/board/fidonet/chat"; exit 1; }
out=$(tr '\r\0' '\n\n' < "$msg")
check '^Sysop$'
check '^ANN HACKER$'
check '^Re: Hello from the hub$'
check '^Echo answer from the offline reader\.'
check '^--- ZelvicQWK V2\.17n$'
check '^ \* Origin: Zelvic Sample Board, Springfield - \(1:234/56\)$'
if [ "$fail" -ne 0 ]; then echo "$out"; exit 1; fi
# The Squish reply: a third message of a base that is still valid.
out=$("$squish_check" "$work/board/fidonet/linux" 2>&1 || true)
check 'messages: +3'
if [ "$fail" -ne 0 ]; then echo "$out"; exit 1; fi
out=$(tr '\r\0' '\n\n' < "$work/board/fidonet/linux.sqd")
check '^Re: A new kernel$'
check '^ \* Origin: Zelvic Sample Board, Springfield - \(1:234/56\)$'
if [ "$fail" -ne 0 ]; then echo "$out"; exit 1; fi

# Another caller who takes both areas finds both replies in his next packet.
printf 'reader2pw\n' | "$host" user add "$work/board" "Ann Reader" >/dev/null
"$host" areas "$work/board" 1 --user "Ann Reader" --subscribe ZELVIC_CHAT LINUX_TALK >/dev/null
rm -f "$packet"
printf 'd\ry\ry\ry\ry\ry\rz\rn\rn\rq\r' | timeout 60 "$host" local "$work/board" --user "Ann Reader" >/dev/null 2>&1
[ -f "$packet" ] || { echo "FAIL: no packet was made for the second caller"; exit 1; }
mkdir -p "$work/second" && (cd "$work/second" && unzip -q "$packet")
out=$(tr '\343\0' '\n\n' < "$work/second/messages.dat")
check 'Re: Hello from the hub'
check 'Re: A new kernel'
check '^--- ZelvicQWK V2\.17n'
if [ "$fail" -ne 0 ]; then echo "$out"; exit 1; fi
echo "1 passed, 0 failed"

