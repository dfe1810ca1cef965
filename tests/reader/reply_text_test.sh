#!/usr/bin/env bash
# A real offline reader's replies as [U] posts them: a line that runs on from one 128-byte block
# into the next keeps the blank at the block's end, in a host folder and in a *.MSG echo area, and
# the reader's answer in a folder ("Re: " and the subject, the thread's number as its reference)
# becomes a response of the thread it answers.
# Usage: reply_text_test.sh ZELVIC-HOST
set -euo pipefail
host="$1"
# shellcheck source=reader_lib.sh
. "$(dirname "$0")/reader_lib.sh"
reader_setup qwkreplytext

"$host" init "$work/board" >/dev/null
make_first_packet "$work/board"

# The reader writes the text straight on: the first text block ends with "a reply to " and the
# next begins with "the board.".
write_editor 'Hello from the offline reader, line one.\nThe second line is here to fill the block up\nThen this third line ends with a reply to the board.\n'
start_reader "$packet" "$work/editor"
skip_bulletins
# An answer to the first message of General (the reader asks nothing about privacy there), and
# one to the first message of ZELVIC_CHAT.
reply_to_first General "Welcome to the board"
back_to_areas "Subscribed Areas"
reply_to_first ZELVIC_CHAT "Hello from the hub"
back_to_areas "Subscribed Areas"
quit_reader
reply="$work/home/mmail/up/zelvic.rep"
[ -f "$reply" ] || { echo "FAIL: the reader wrote no reply packet"; exit 1; }

# The reader's packet is what the test is about: both replies carry a text block that ends with
# the blank between "to" and "the", and the folder reply names thread 1 as its reference.
mkdir -p "$work/rep" && (cd "$work/rep" && unzip -q "$reply")
msg="$work/rep/ZELVIC.MSG"
[ -f "$msg" ] || { echo "FAIL: no ZELVIC.MSG in the reply packet"; ls "$work/rep"; exit 1; }
export LC_ALL=C  # the blocks are bytes
block_of() { dd if="$msg" bs=128 skip="$1" count=1 2>/dev/null | tr '\0' '@'; }
ends=0
for k in $(seq 0 $(( $(stat -c %s "$msg") / 128 - 1 ))); do
  if [[ "$(block_of "$k")" == *"a reply to " ]]; then ends=$((ends + 1)); fi
done
[ "$ends" -eq 2 ] || { echo "FAIL: expected two text blocks ending with 'a reply to ', found $ends"; exit 1; }
header=$(block_of 1)
[[ "${header:71:25}" == "Re: Welcome to the board " && "${header:108:8}" =~ ^\ *1\ *$ ]] ||
  { echo "FAIL: the folder reply's header is not what the test expects: '$header'"; exit 1; }

out=$(upload_reply "$work/board" "$reply")
check 'Regular Msg - 0'
check 'Searching in Folder 0\.\.\. Msg reply'
check 'Zelvic Echo Net Msg - ZELVIC_CHAT'
check_not 'was cut at'
check_done

# The folder keeps one thread, now with the reader's answer as its second response, its line
# whole.
out=$("$host" post list "$work/board" 0)
check '^Message 1 +Subject: Welcome to the board .*Responses: 2$'
check '^  Response 2 by Sysop'
check '^Then this third line ends with a reply to the board\.$'
check_not '^Message 2 '
check_done
# The *.MSG reply keeps the blank too.
out=$(tr '\r\0' '\n\n' < "$work/board/fidonet/chat/5.msg")
check '^Then this third line ends with a reply to the board\.$'
check_done

# Another caller's packet brings the answer as response 2 of thread 1.
printf 'reader2pw\n' | "$host" user add "$work/board" "Ann Reader" >/dev/null
make_packet "$work/board" --user "Ann Reader"
mkdir -p "$work/second" && (cd "$work/second" && unzip -q "$packet")
out=$(tr '\343\0' '\n\n' < "$work/second/messages.dat")
check 'Message 1 Response 2$'
check '^Then this third line ends with a reply to the board\.$'
check_done
echo "1 passed, 0 failed"
