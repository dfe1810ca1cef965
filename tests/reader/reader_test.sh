#!/usr/bin/env bash
# A real offline reader opens the (QWKE) packet the door made for the sample board (its conference list,
# message counts, headers and texts are what the board holds) and writes replies that [U] posts:
# a letter to the sysop, and answers to a message of the *.MSG and of the Squish echo area.
# Usage: reader_test.sh ZELVIC-HOST SQUISH-CHECK
set -euo pipefail
host="$1"
squish_check="$2"
# shellcheck source=reader_lib.sh
. "$(dirname "$0")/reader_lib.sh"
reader_setup qwkreader

"$host" init "$work/board" >/dev/null
make_first_packet "$work/board"

# The first run writes the reader's settings and asks whether to edit them.
start_reader "$packet"
wait_for "Subscribed Areas"
out=$(screen)
check 'PERS +Letters addressed to you +1 +1'
check ' 0 +Private Email +1 +1'
check ' 1 +General +2 +2'
check ' 2 +Linux Corner +1 +1'
check '65 +ZELVIC_CHAT +3 +3'
check '66 +LINUX_TALK +2 +2'
check 'Name: Zelvic Sample Board'
check 'Door: qwkdoor 2.17n'
check_done

# The messages of a folder with their headers, and one message's text.  The reader asks whether
# to show the bulletins and new files first: no.  Its cursor starts on the personal area.
skip_bulletins
select_row ' 1 +General '
press Enter "Unread in General"
out=$(screen)
check '1 +ZELVIC HOST +ALL +Welcome to the board'
check '1 +SYSOP +ALL +Welcome to the board'
press Enter "Subj: Welcome to the board"
out=$(screen)
check 'From: ZELVIC HOST'
check 'Message 1 Response 0'
check 'This is the General folder. Say hello.'
check_done

# The reader writes a private letter to the sysop into its reply packet; [U] posts it.
write_editor 'Hello from the offline reader.\nSecond line.\n'
start_reader "$packet" "$work/editor"
skip_bulletins
write_letter ' 0 +Private Email ' Sysop "Offline hello"
# The packet's toreader.ext marks e-mail private-only: the reader asks nothing.
quit_reader
reply="$work/home/mmail/up/zelvic.rep"
[ -f "$reply" ] || { echo "FAIL: the reader wrote no reply packet"; exit 1; }
upload_reply "$work/board" "$reply" >/dev/null
mail=$("$host" mail list "$work/board" --to Sysop)
out="$mail"
check 'To: Sysop +From: Sysop .*State: new'
check 'Subject: Offline hello'
check 'Hello from the offline reader.'
check_done

# The reader answers an echo message of each kind of area: the first of ZELVIC_CHAT (*.MSG) and
# the first of LINUX_TALK (Squish).  [U] posts both; another caller's next [D] brings them.
write_editor 'Echo answer from the offline reader.\n'
start_reader "$packet" "$work/editor"
skip_bulletins
reply_to_first ZELVIC_CHAT "Hello from the hub"
back_to_areas "Subscribed Areas"
reply_to_first LINUX_TALK "A new kernel"
back_to_areas "Subscribed Areas"
quit_reader
[ -f "$reply" ] || { echo "FAIL: the reader wrote no reply packet"; exit 1; }
out=$(upload_reply "$work/board" "$reply")
check 'Zelvic Echo Net Msg - ZELVIC_CHAT'
check 'Zelvic Echo Net Msg - LINUX_TALK'
check 'New Msg 5'
check 'New Msg 3'
check_done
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
# The door's control lines: its own MSGID, and REPLY with the MSGID of the message the reader
# answered (2.msg, whose number the reply-to field at offset 184 holds).
check $'^\x01MSGID: 1:234/56 [0-9a-f]{8}$'
check $'^\x01REPLY: 1:234/1 5a000001$'
check $'^\x01CHRS: CP437 2$'
check_done
[ "$(od -An -tu2 -j184 -N2 "$msg" | tr -d ' ')" = 2 ] || { echo "FAIL: the reply-to field of 5.msg is not 2"; exit 1; }
[ -z "$(tr -cd '\n' < "$msg")" ] || { echo "FAIL: 5.msg holds a line feed"; exit 1; }
# The Squish reply: a third message of a base that is still valid.
out=$("$squish_check" "$work/board/fidonet/linux" 2>&1 || true)
check 'messages: +3'
check_done
out=$(tr '\r\0' '\n\n' < "$work/board/fidonet/linux.sqd")
check '^Re: A new kernel$'
check '^ \* Origin: Zelvic Sample Board, Springfield - \(1:234/56\)$'
check $'\x01REPLY: 1:234/1 5a000101\x01'
check_done

# Another caller who takes both areas finds both replies in his next packet.
printf 'reader2pw\n' | "$host" user add "$work/board" "Ann Reader" >/dev/null
"$host" areas "$work/board" 1 --user "Ann Reader" --subscribe ZELVIC_CHAT LINUX_TALK >/dev/null
make_packet "$work/board" --user "Ann Reader"
[ -f "$packet" ] || { echo "FAIL: no packet was made for the second caller"; exit 1; }
mkdir -p "$work/second" && (cd "$work/second" && unzip -q "$packet")
out=$(tr '\343\0' '\n\n' < "$work/second/messages.dat")
check 'Re: Hello from the hub'
check 'Re: A new kernel'
check '^--- ZelvicQWK V2\.17n'
check_done
# Each reply names the message it answers in its reference, so that his reader threads it under
# that one: 2.msg in the *.MSG area, the first message of the Squish base.
out=$(python3 - "$work/second/messages.dat" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
at = 128
while at + 128 <= len(data):
    h = data[at:at + 128]
    print("%s|%s" % (h[71:96].decode("latin-1").strip(), h[108:116].decode("latin-1").strip()))
    at += 128 * int(h[116:122])
PY
)
check '^Re: Hello from the hub\|2$'
check '^Re: A new kernel\|1$'
check_done
echo "1 passed, 0 failed"

