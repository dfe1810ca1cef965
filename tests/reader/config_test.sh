#!/usr/bin/env bash
# A real offline reader sends a CONFIG message: a letter to the control name door.id gives, with
# the subject CONFIG and lines that set the caller's packet limit, bring an echo area's messages
# again and one the door does not know.  [U] answers each line and posts nothing; the next packet
# holds what the new limit lets through, says what it left out, and carries the answers.
# Usage: config_test.sh ZELVIC-HOST
set -euo pipefail
host="$1"
# shellcheck source=reader_lib.sh
. "$(dirname "$0")/reader_lib.sh"
reader_setup qwkconfig
board="$work/board"

"$host" init "$board" >/dev/null
# The first [D] confirms the pointers: ZELVIC_CHAT's three messages are read.
call_local "$board" 'd\ry\ry\ry\ry\ry\rz\rn\ry\rq\r' >/dev/null
make_first_packet "$board"

write_editor 'MAXNUMBER 2\nRESET 65 3\nFROB 7\n'
start_reader "$packet" "$work/editor"
skip_bulletins
write_letter ' 0 +Private Email ' ZELVIC CONFIG
quit_reader
reply="$work/home/mmail/up/zelvic.rep"
[ -f "$reply" ] || { echo "FAIL: the reader wrote no reply packet"; exit 1; }
mkdir -p "$work/rep" && (cd "$work/rep" && unzip -q "$reply")
out=$(tr '\343\0' '\n\n' < "$work/rep/ZELVIC.MSG")
check 'ZELVIC +SYSOP +CONFIG'
check 'MAXNUMBER 2$'
check '^RESET 65 3$'
check_done

out=$(upload_reply "$board" "$reply")
check 'MAXNUMBER 2: at most 2 messages per conference\.'
check 'RESET 65 3: the last 3 messages of ZELVIC_CHAT come in your next packet\.'
check 'FROB 7: the door does not know this line'
check_done
out=$("$host" mail list "$board" --to ZELVIC)
check_not 'CONFIG'
out=$("$host" user show "$board" Sysop)
check '^Limits: +2 messages per conference$'
check '^  his own: +MAXNUMBER 2$'
check_done

# The next [D]: the door shows the caller's limits and asks (no); two of ZELVIC_CHAT's three come.
rm -f "$board/downloads/zelvic.qwk"
out=$(call_local "$board" 'd\rn\rn\rn\rn\rn\ry\rz\rn\ry\rq\r')
check 'Your packet limits: 2 messages per conference\.'
check 'Area: ZELVIC_CHAT  \[2, more left out\]'
check_done
rm -rf "$work/packet" && mkdir -p "$work/packet" && (cd "$work/packet" && unzip -q "$board/downloads/zelvic.qwk")
out=$(tr -d '\r' < "$work/packet/blt-0.98")
check 'ZELVIC_CHAT \(conference 65\): the message numbered 4, left for your next packet'
check 'send a message to ZELVIC with the subject CONFIG'
out=$(tr -d '\r' < "$work/packet/blt-0.99")
check '^MAXNUMBER 2: at most 2 messages per conference\.$'
check '^FROB 7: the door does not know this line'
check_done
[ ! -e "$board/door/qhigh/u1.r" ] || { echo "FAIL: the answers are kept after their packet arrived"; exit 1; }

# The reader shows both among the packet's bulletins.
start_reader "$board/downloads/zelvic.qwk"
keys Enter
# Each of the packet's files in turn, until the reader is back at its area list.
shown="" file=""
for _ in $(seq 1 20); do
  wait_until screen_shows "ANSI View: |Enter: select area" || { echo "FAIL: the reader showed no file"; screen; exit 1; }
  screen_shows "Enter: select area" && break
  file=$(screen | grep -E -o "ANSI View: [^ ]+")
  shown="$shown$(screen)"
  keys Right
  wait_gone "$file( |$)"
done
quit_reader
out="$shown"
check 'What your packet left out'
check "The door's replies to your control messages"
check_done

# And the one left out comes next.
out=$(call_local "$board" 'd\rn\rn\rn\rn\rn\ry\rz\rn\ry\rq\r')
check 'Area: ZELVIC_CHAT  \[1\]'
check_done
echo "1 passed, 0 failed"
