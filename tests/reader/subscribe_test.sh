#!/usr/bin/env bash
# A real offline reader subscribes to an echo area from its area list, and the next packet holds
# the area.  MODE "qwke": the packet carries toreader.ext, the reader sends TODOOR.EXT, and its
# answer to a message with a 60-character subject keeps the whole "Re: ..." subject in the area.
# MODE "plain": the door runs with /qwke=off, the reader sends a control message to the name
# door.id gives, and the packet is plain QWK.
# Usage: subscribe_test.sh ZELVIC-HOST MODE
set -euo pipefail
host="$1"
mode="$2"
# shellcheck source=reader_lib.sh
. "$(dirname "$0")/reader_lib.sh"
reader_setup qwksub
board="$work/board"

"$host" init "$board" >/dev/null
[ "$mode" = plain ] && sed -i "s|^door_command = '\(.*\)'|door_command = '\1 /qwke=off'|" "$board/board.toml"
"$host" areas "$board" 1 --user Sysop --unsubscribe LINUX_TALK >/dev/null
# The first message of ZELVIC_CHAT gets a subject of 60 characters.
long="An extended subject of sixty characters for the QWKE reader"
long="$long."
[ "${#long}" -eq 60 ] || { echo "FAIL: the subject is ${#long} characters"; exit 1; }
perl -e 'open(my $f, "+<", $ARGV[0]) or die; seek($f, 72, 0); print $f pack("a72", $ARGV[1]); close($f)' \
  "$board/fidonet/chat/2.msg" "$long"

download() {
  make_packet "$board"
  [ -f "$board/downloads/zelvic.qwk" ] || { echo "FAIL: no packet was made"; exit 1; }
  rm -rf "$work/packet" && mkdir -p "$work/packet" && (cd "$work/packet" && unzip -q "$board/downloads/zelvic.qwk")
}
download
out=$(ls "$work/packet"; tr '\343\0' '\n\n' < "$work/packet/messages.dat")
if [ "$mode" = qwke ]; then
  check '^toreader\.ext$'
  check "Subject: $long\$"
  out=$(tr -d '\r' < "$work/packet/toreader.ext")
  check '^AREA 65 aE$'
  check '^AREA 66 E$'
else
  check_not '^toreader\.ext$'
  check_not '^Subject: '
fi
out=$(tr -d '\r' < "$work/packet/door.id")
check '^CONTROLNAME = ZELVIC$'
if [ "$fail" -ne 0 ]; then exit 1; fi

write_editor 'Long subject answer.\n'
start_reader "$board/downloads/zelvic.qwk" "$work/editor"
skip_bulletins
wait_for "(Subscribed|Active) Areas"

if [ "$mode" = qwke ]; then
  # The answer to the long subject, the first message of ZELVIC_CHAT.
  reply_to_first ZELVIC_CHAT "$long"
  back_to_areas "(Subscribed|Active) Areas"
fi

# The whole area list, down to LINUX_TALK (the last), subscribed with S.  L goes round the
# reader's lists: all, subscribed, active.
for _ in 1 2 3; do
  wait_for "(Subscribed|Active|All) Areas"
  screen_shows "All Areas" && break
  title=$(screen | grep -E -o "(Subscribed|Active) Areas")
  keys L
  wait_gone "$title"
done
wait_for "All Areas"
select_row ' 66 +LINUX_TALK '
press S '\+ +66 +LINUX_TALK'
quit_reader
reply="$work/home/mmail/up/zelvic.rep"
[ -f "$reply" ] || { echo "FAIL: the reader wrote no reply packet"; exit 1; }

mkdir -p "$work/rep" && (cd "$work/rep" && unzip -q "$reply")
out=$(ls "$work/rep")
if [ "$mode" = qwke ]; then
  check '^TODOOR\.EXT$'
  out=$(tr -d '\r' < "$work/rep/TODOOR.EXT")
  check '^AREA 66 a$'
else
  check_not '^TODOOR\.EXT$'
  out=$(tr '\343\0' '\n\n' < "$work/rep/ZELVIC.MSG")
  check 'ZELVIC +SYSOP +ADD '
fi
check_done

out=$(upload_reply "$board" "$reply")
check 'Subscribed to LINUX_TALK'
check_not 'Zelvic Echo Net Msg - LINUX_TALK'  # the control message is not posted
check_done
if [ "$mode" = qwke ]; then
  # The answer keeps its whole subject of 64 characters, and its text has no field lines.
  out=$(tr '\r\0' '\n\n' < "$board/fidonet/chat/5.msg")
  check "^Re: $long\$"
  check '^Long subject answer\.'
  check_not '^Subject: '
  check_done
fi

out=$("$host" areas "$board" 1 --user Sysop)
check 'LINUX_TALK +[0-9]+ +yes'
download
out=$(tr '\343\0' '\n\n' < "$work/packet/messages.dat")
check 'A new kernel'
check_done
echo "1 passed, 0 failed"
