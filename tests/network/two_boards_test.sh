#!/usr/bin/env bash
# Two boards on one network through the real mailer (binkd) and tosser (crashmail): board A
# (1:234/56) is the uplink of board B (1:234/57).  A caller's echo reply on A reaches B's callers
# with A's origin, tear line, SEEN-BY and PATH, and the answer comes back; every message arrives
# once, and a packet delivered twice is tossed once.  Then the faults: a link that is down, a
# session cut in the middle, a wrong password.
# Usage: two_boards_test.sh ZELVIC-HOST
set -euo pipefail
export LC_ALL=C
export ZELVIC_HOST="$1"
here=$(cd "$(dirname "$0")" && pwd)
for program in binkd crashmail zip unzip ss; do
  command -v "$program" >/dev/null || { echo "FAIL: $program is not installed"; exit 1; }
done
# shellcheck source=../../scripts/network-lib.sh
source "$here/../../scripts/network-lib.sh"
# shellcheck source=rep_lib.sh
source "$here/rep_lib.sh"

# The boards lie in a folder with a blank in its name, as a sysop's may: every program's
# settings must carry such paths whole.
scratch=$(mktemp -d)
work="$scratch/net work"
mkdir "$work"
cleanup() { net_stop_all; rm -rf "$scratch"; }
trap cleanup EXIT
# shellcheck disable=SC2064  # KEEP_WORK=1 keeps the boards for a look afterwards
[ -n "${KEEP_WORK:-}" ] && trap "net_stop_all; echo kept '$work'" EXIT

A="$work/A" B="$work/B"
fail() { echo "FAIL: $*"; exit 1; }
# count TEXT FILE: how many lines of FILE hold TEXT.
count() { grep -a -c -F -- "$1" "$2" || true; }
# in_area BOARD TEXT: how many stored messages of the board's ZELVIC_CHAT hold TEXT.
in_area() { grep -a -l -F -- "$2" "$1"/fidonet/chat/*.msg 2>/dev/null | wc -l; }
# until_true SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds or the time is up.
until_true() {
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

net_board_init "$A" 1:234/56 "Board A" BOARDA "Ann Able" 1:234/57
net_board_init "$B" 1:234/57 "Board B" BOARDB "Bob Baker" 1:234/56
port_a=$(net_free_port)
port_b=$(net_free_port)
while [ "$port_b" = "$port_a" ]; do port_b=$(net_free_port); done
net_tosser_config "$A" PKT5657
net_tosser_config "$B" PKT5657
net_mailer_config "$A" 1:234/56 "$port_a" 1:234/57 "$port_b" SESS5657
net_mailer_config "$B" 1:234/57 "$port_b" 1:234/56 "$port_a" SESS5657
net_start_mailer "$A"
net_start_mailer "$B"

# Both callers read what their boards hold, so that their next [D] brings only what is new.
qwk_download "$A" boarda "Ann Able" "$work/a0.txt"
qwk_download "$B" boardb "Bob Baker" "$work/b0.txt"
[ "$(count 'Hello from the hub' "$work/b0.txt")" -ge 1 ] || fail "B's first packet lacks the sample messages"

# The periodic steps of the two nodes: scan out, B calls its uplink (sending and taking), toss.
round() {
  net_scan "$A"
  net_scan "$B"
  net_poll "$B" 1:234/56
  net_toss "$A"
  net_toss "$B"
}

# --- A's caller answers an echo message; B's caller finds the answer in his next [D]. ---
rep_begin "$work/a1.msg" BOARDA
rep_reply "$work/a1.msg" 65 "Ann Hacker" "Ann Able" "Re: Hello from the hub" 2 \
  "Hello from board A, first of its kind.
Second line from A."
out=$(rep_upload "$A" BOARDA "$work/a1.msg" "Ann Able")
grep -q "Zelvic Echo Net Msg - ZELVIC_CHAT" <<<"$out" || { echo "$out"; fail "A's reply was not posted"; }
[ "$(in_area "$A" 'first of its kind')" -eq 1 ] || fail "A's area does not hold the reply once"
round
[ "$(in_area "$B" 'first of its kind')" -eq 1 ] || {
  tail -20 "$B/binkd/binkd.log" "$B/crashmail/crashmail.log"
  fail "the reply did not reach B's area once"
}
qwk_download "$B" boardb "Bob Baker" "$work/b1.txt"
for line in 'Hello from board A, first of its kind.' 'Second line from A.' '--- ZelvicQWK V2.17n' \
  ' * Origin: Board A - (1:234/56)' 'SEEN-BY: 234/56 57' 'PATH: 234/56'; do
  [ "$(count "$line" "$work/b1.txt")" -eq 1 ] || { cat "$work/b1.txt"; fail "B's packet holds '$line' not once"; }
done
[ "$(count 'Hello from the hub' "$work/b1.txt")" -eq 1 ] || fail "B's packet brought old messages again"

# --- B's caller answers; A's caller finds it. ---
rep_begin "$work/b1.msg" BOARDB
rep_reply "$work/b1.msg" 65 "Ann Able" "Bob Baker" "Re: Hello from the hub" 5 \
  "Greetings back from board B, answer one."
out=$(rep_upload "$B" BOARDB "$work/b1.msg" "Bob Baker")
grep -q "Zelvic Echo Net Msg - ZELVIC_CHAT" <<<"$out" || { echo "$out"; fail "B's reply was not posted"; }
round
[ "$(in_area "$A" 'answer one')" -eq 1 ] || { tail -20 "$A/crashmail/crashmail.log"; fail "B's answer did not reach A once"; }
[ "$(in_area "$B" 'first of its kind')" -eq 1 ] || fail "A's reply came back to B a second time"
qwk_download "$A" boarda "Ann Able" "$work/a1.txt"
for line in 'Greetings back from board B, answer one.' ' * Origin: Board B - (1:234/57)' 'SEEN-BY: 234/56 57' \
  'PATH: 234/57 56'; do
  [ "$(count "$line" "$work/a1.txt")" -eq 1 ] || { cat "$work/a1.txt"; fail "A's packet holds '$line' not once"; }
done
[ "$(in_area "$A" 'first of its kind')" -eq 1 ] || fail "A's own reply came back to A"

# --- A second round delivers nothing twice. ---
qwk_download "$B" boardb "Bob Baker" "$work/b1b.txt"   # his own answer, new in his area
ls "$A/fidonet/chat" >"$work/a.before"
ls "$B/fidonet/chat" >"$work/b.before"
round
ls "$A/fidonet/chat" | cmp -s - "$work/a.before" || fail "a second round wrote into A's area"
ls "$B/fidonet/chat" | cmp -s - "$work/b.before" || fail "a second round wrote into B's area"
qwk_download "$A" boarda "Ann Able" "$work/a2.txt"
qwk_download "$B" boardb "Bob Baker" "$work/b2.txt"
for f in a2 b2; do
  ! grep -a -q -E 'first of its kind|answer one' "$work/$f.txt" || fail "a second [D] brought a message again ($f)"
done

# --- A packet of A's replies that reaches B twice: B's tosser knows the second copy by the
# door's MSGIDs and puts it into its BAD area, not into the echo area again. ---
rep_begin "$work/a4.msg" BOARDA
rep_reply "$work/a4.msg" 65 "All" "Ann Able" "Sent twice" 0 "This packet reaches board B twice."
rep_upload "$A" BOARDA "$work/a4.msg" "Ann Able" >/dev/null
net_scan "$A"
mkdir -p "$work/twice"
for flo in "$A/crashmail/outbound"/*.flo; do
  [ -f "$flo" ] || continue
  tr -d '\r' <"$flo" | sed -e 's/^[#^~-]//' | while read -r file; do
    if [ -f "$file" ]; then cp "$file" "$work/twice/"; fi
  done
done
[ -n "$(ls "$work/twice")" ] || fail "A's scan left no packet for B"
round
[ "$(in_area "$B" 'reaches board B twice')" -eq 1 ] || fail "A's packet did not reach B's area once"
cp "$work/twice"/* "$B/crashmail/inbound/"
net_toss "$B"
[ "$(in_area "$B" 'reaches board B twice')" -eq 1 ] || fail "the second copy of A's packet was tossed into B's area"
[ "$(grep -a -l -F 'reaches board B twice' "$B"/crashmail/bad/*.msg 2>/dev/null | wc -l)" -eq 1 ] ||
  fail "B's dupe check did not take the second copy"

# --- Faults 1: the link is down when A scans; the packets wait and go once it is up. ---
net_stop_mailer "$A"
rep_begin "$work/a2.msg" BOARDA
rep_reply "$work/a2.msg" 65 "All" "Ann Able" "While the link was down" 0 "Written while the uplink was down."
rep_upload "$A" BOARDA "$work/a2.msg" "Ann Able" >/dev/null
round
[ "$(in_area "$B" 'uplink was down')" -eq 0 ] || fail "a message crossed a link that was down"
grep -q "connection to 1:234/56@fidonet failed" "$B/binkd/binkd.log" || fail "B's mailer did not log the failed call"
net_start_mailer "$A"
round
[ "$(in_area "$B" 'uplink was down')" -eq 1 ] || fail "the message did not arrive once after the link came up"

# --- Faults 2: a session cut in the middle is repeated; every message arrives once. ---
# Forty replies of 3 KB in one packet, sent at 40 KB/s: the session is cut after its first bytes
# and the next one resumes the file where the cut left it.
rep_begin "$work/a3.msg" BOARDA
filler=$(printf 'bulk text %.0s' $(seq 1 300))
for i in $(seq 1 40); do
  rep_reply "$work/a3.msg" 65 "All" "Ann Able" "Bulk $i" 0 "Bulk message number $i.
$filler"
done
rep_upload "$A" BOARDA "$work/a3.msg" "Ann Able" >/dev/null
[ "$(in_area "$A" 'Bulk message number')" -eq 40 ] || fail "A's area does not hold the 40 bulk messages"
net_scan "$A"
net_stop_mailer "$A"
cp "$A/binkd/binkd.cfg" "$work/binkd.cfg.a"
echo "limit-rate all 40k *" >>"$A/binkd/binkd.cfg"
net_start_mailer "$A"
setsid binkd -p -P 1:234/56 "$B/binkd/binkd.cfg" >/dev/null 2>&1 &
poller=$!
NET_PIDS+=("$poller")
partial_started() { [ -n "$(find "$B/binkd/partial" -type f -size +1k)" ]; }
until_true 20 partial_started || fail "the slow session never started"
kill -TERM -- "-$poller" 2>/dev/null || true
wait "$poller" 2>/dev/null || true
unset 'NET_PIDS[-1]'   # the poller, ended
net_stop_mailer "$A"
net_toss "$B"
[ "$(in_area "$B" 'Bulk message number')" -eq 0 ] || fail "part of a cut session was tossed"
cp "$work/binkd.cfg.a" "$A/binkd/binkd.cfg"
net_start_mailer "$A"
round
for i in 1 17 40; do
  [ "$(in_area "$B" "Bulk message number $i.")" -eq 1 ] || fail "bulk message $i did not arrive once after the cut"
done
[ "$(in_area "$B" 'Bulk message number')" -eq 40 ] || fail "the 40 bulk messages did not arrive once each"
grep -q 'receiving [^ ]* (1[0-9][0-9][0-9][0-9][0-9] byte(s), off [1-9]' "$B/binkd/binkd.log" || fail "the second session did not resume the file"

# --- Faults 3: a caller with a wrong session password is refused and nothing of his is tossed. ---
mkdir -p "$work/impostor/out"
sed -e 's/SESS5657/WRONGPWD/' -e "s#^log .*#log \"$work/impostor/binkd.log\"#" \
  -e "s#^pid-file .*#pid-file \"$work/impostor/binkd.pid\"#" \
  -e "s#^domain fidonet \".*\" #domain fidonet \"$work/impostor/out\" #" \
  "$B/binkd/binkd.cfg" >"$work/impostor/binkd.cfg"
# A packet B's tosser made, sent by a caller who claims B's address with another password.
rep_begin "$work/b2.msg" BOARDB
rep_reply "$work/b2.msg" 65 "All" "Bob Baker" "Forged" 0 "A forged message from nowhere."
rep_upload "$B" BOARDB "$work/b2.msg" "Bob Baker" >/dev/null
net_scan "$B"
cp "$B/crashmail/outbound"/*.flo "$work/impostor/out/"
timeout 60 binkd -p -P 1:234/56 "$work/impostor/binkd.cfg" >/dev/null 2>&1 || true
grep -q "incorrect password" "$A/binkd/binkd.log" || fail "A's mailer did not log the wrong password"
[ -z "$(find "$A/crashmail/inbound" "$A/binkd/insecure" "$A/binkd/partial" -type f)" ] || fail "the refused session left files"
net_toss "$A"
[ "$(in_area "$A" 'forged message')" -eq 0 ] || fail "a message of the refused session reached A's area"

echo "1 passed, 0 failed"
