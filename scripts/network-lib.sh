# shellcheck shell=bash
# Two boards as nodes of one echomail network, for scripts/network-demo and its test.  Sourced,
# not run.  Every board keeps its tosser's files in BOARD/crashmail/ (scripts/crashmail-setup:
# settings, log, inbound, outbound, packets) and its mailer's in BOARD/binkd/ (settings, log, pid
# file, partial and insecure inbound); the echo areas are the board's own fidonet/ areas.
#
# The caller sets ZELVIC_HOST (the zelvic-host program) and calls net_stop_all on exit (trap):
# every mailer started here is stopped there.

NET_PIDS=()

net_fail() { echo "network: $*" >&2; return 1; }

# A TCP port on the loopback interface that nothing listens on.
net_free_port() {
  local port
  for _ in $(seq 1 50); do
    port=$((20000 + RANDOM % 12000))  # below the ports the system gives outgoing connections
    if [ -z "$(ss -Hltn "sport = :$port")" ]; then echo "$port"; return 0; fi
  done
  net_fail "no free port found"
}

# net_board_init BOARD ADDRESS NAME BBSID SYSOP LINK: a new board whose network has the main
# address ADDRESS and exchanges ZELVIC_CHAT with LINK (the door's CONFIG.DOG and areas.bbs).
net_board_init() {
  local board="$1" address="$2" name="$3" bbsid="$4" sysop="$5" link="$6"
  "$ZELVIC_HOST" init "$board" --name "$name" --bbs-id "$bbsid" --sysop "$sysop" >/dev/null || return 1
  # The sample network's address and hub become this node's and its link's.
  printf '; The mailer'"'"'s configuration: the first address is the board'"'"'s main address.\r\nNODE %s\r\n' \
    "$address" >"$board/fidonet/config.dog"
  sed -i -e "1s/^[^\r]*/$name !/" -e "s| 1:234/1\(\r\?\)\$| $link\1|" "$board/fidonet/areas.bbs"
}

NET_SCRIPTS="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# crashmail-setup lies beside this file in the source's scripts/; installed, this file is in
# share/qwkdoor/ and crashmail-setup in the bin/ of the same prefix.
NET_CRASHMAIL_SETUP="$NET_SCRIPTS/crashmail-setup"
[ -x "$NET_CRASHMAIL_SETUP" ] || NET_CRASHMAIL_SETUP="$NET_SCRIPTS/../../bin/crashmail-setup"

# net_tosser_config BOARD PACKET-PASSWORD: BOARD/crashmail/, the tosser of the board's *.MSG echo
# areas, exchanged with the nodes their areas.bbs lines name (scripts/crashmail-setup).
net_tosser_config() {
  "$NET_CRASHMAIL_SETUP" "$1" --password "$2" >/dev/null
}

# net_mailer_config BOARD ADDRESS PORT LINK LINK-PORT SESSION-PASSWORD: BOARD/binkd/binkd.cfg, a
# mailer on 127.0.0.1:PORT that knows LINK at 127.0.0.1:LINK-PORT.  Its outbound is the tosser's
# (crashmail/outbound); only a session with the password lands in the tosser's inbound
# (crashmail/inbound), one without lands in binkd/insecure/, and a file being received waits in
# binkd/partial/ until it is whole.
net_mailer_config() {
  local board mailer address="$2" port="$3" link="$4" link_port="$5" password="$6"
  board=$(cd "$1" && pwd) || return 1
  mailer="$board/binkd"
  [ -d "$board/crashmail/inbound" ] || net_fail "$board has no tosser set up (crashmail/)" || return 1
  mkdir -p "$mailer"/{insecure,partial} || return 1
  # Paths are quoted: a board's directory may hold blanks, and binkd splits a line at them.
  cat >"$mailer/binkd.cfg" <<EOF
# The mailer of this board: its outbound is the tosser's, its secure inbound the tosser's inbound.
domain fidonet "$board/crashmail/outbound" ${address%%:*}
address $address@fidonet
sysname "$(sed -n 1p "$board/door/control.dat" | tr -d '\r"')"
location "$(sed -n 2p "$board/door/control.dat" | tr -d '\r"')"
sysop "Sysop"
nodeinfo 115200,TCP,BINKP
listen 127.0.0.1
iport $port
oport $link_port
log "$mailer/binkd.log"
loglevel 4
conlog 0
pid-file "$mailer/binkd.pid"
inbound "$board/crashmail/inbound"
inbound-nonsecure "$mailer/insecure"
temp-inbound "$mailer/partial"
kill-dup-partial-files
send-if-pwd
call-delay 1
rescan-delay 1

# -nd: a file that arrived whole is never sent again, even when the session broke before its
# sender heard so (the tosser's dupe file knows a message only by its MSGID, and not every
# message of the network carries one).
node $link@fidonet -nd 127.0.0.1:$link_port $password
EOF
}

# net_start_mailer BOARD: runs the board's mailer as a server (it answers calls, it calls no one)
# and waits until it listens.
net_start_mailer() {
  local board="$1" port pid
  port=$(sed -n 's/^iport //p' "$board/binkd/binkd.cfg")
  binkd -s "$board/binkd/binkd.cfg" >/dev/null 2>&1 &
  pid=$!
  NET_PIDS+=("$pid")
  echo "$pid" >"$board/binkd/server.pid"
  # It must be this mailer that listens: one of another run that took the port meanwhile is not.
  for _ in $(seq 1 100); do
    if [[ "$(ss -Hltnp "sport = :$port")" == *"pid=$pid,"* ]]; then return 0; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  net_fail "the mailer of $board does not listen on port $port (see $board/binkd/binkd.log)"
}

# net_stop_mailer BOARD: stops the mailer net_start_mailer started for BOARD.
net_stop_mailer() {
  local board="$1" pid
  pid=$(cat "$board/binkd/server.pid" 2>/dev/null) || return 0
  rm -f "$board/binkd/server.pid"
  # Only a mailer this shell started: a pid file left by an earlier run names no one of ours.
  [[ " ${NET_PIDS[*]} " == *" $pid "* ]] || return 0
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  local left=() p
  for p in "${NET_PIDS[@]}"; do [ "$p" = "$pid" ] || left+=("$p"); done
  NET_PIDS=("${left[@]}")
}

net_stop_all() {
  local pid
  for pid in "${NET_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${NET_PIDS[@]}"; do
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  NET_PIDS=()
}

# The periodic steps of a board.
net_scan() { timeout 60 crashmail SETTINGS "$1/crashmail/crashmail.prefs" SCAN >/dev/null; }
net_toss() { timeout 60 crashmail SETTINGS "$1/crashmail/crashmail.prefs" TOSS >/dev/null; }
# net_poll BOARD LINK: BOARD's mailer calls LINK once, sends what waits for it and takes what
# waits there.
net_poll() { timeout 60 binkd -p -P "$2" "$1/binkd/binkd.cfg" >/dev/null 2>&1; }
