# Two boards as nodes of one echomail network, for scripts/network-demo and its test.  Sourced,
# not run.  Every board keeps its mailer's and tosser's files in BOARD/mailer/ (configurations,
# logs, inbound, outbound, pid file); the echo areas are the board's own fidonet/ areas.
#
# The caller sets ZELVIC_HOST (the zelvic-host program) and calls net_stop_all on exit (trap):
# every mailer started here is stopped there.

NET_PIDS=()

net_fail() { echo "network: $*" >&2; return 1; }

# A TCP port on the loopback interface that nothing listens on.
net_free_port() {
  local port
  for _ in $(seq 1 50); do
    port=$((20000 + RANDOM % 40000))
    if ! ss -Hltn "sport = :$port" | grep -q .; then echo "$port"; return 0; fi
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

# net_tosser_config BOARD ADDRESS LINK PACKET-PASSWORD [FEED]: BOARD/mailer/crashmail.prefs, the
# tosser of the board's *.MSG echo area ZELVIC_CHAT, exchanged with LINK (FEED: LINK is this
# node's uplink).  The tosser needs absolute paths.
net_tosser_config() {
  local board mailer address="$2" link="$3" password="$4" feed="${5:+%}"
  board=$(cd "$1" && pwd) || return 1
  mailer="$board/mailer"
  mkdir -p "$mailer"/{inbound,insecure,partial,outbound,packets,tmp,bad,netmail} || return 1
  cat >"$mailer/crashmail.prefs" <<EOF
; The tosser of this board's echo areas.  Its address is the door's main address (CONFIG.DOG).
SYSOP "Sysop"
LOGFILE "$mailer/crashmail.log"
LOGLEVEL 3
DUPEFILE "$mailer/crashmail.dupes" 10000
DUPEMODE BAD
STATSFILE "$mailer/crashmail.stats"
DEFAULTZONE 1
INBOUND "$mailer/inbound"
OUTBOUND "$mailer/outbound"
TEMPDIR "$mailer/tmp"
CREATEPKTDIR "$mailer/tmp"
PACKETDIR "$mailer/packets"
MSG_HIGHWATER
IMPORTSEENBY
CHECKSEENBY
PATH3D

AKA $address
DOMAIN "fidonet"

NODE $link "" "$password"

NETMAIL "NETMAIL" $address MSG "$mailer/netmail"
AREA "BAD" $address MSG "$mailer/bad"
AREA "ZELVIC_CHAT" $address MSG "$board/fidonet/chat"
EXPORT $feed$link
EOF
}

# net_mailer_config BOARD ADDRESS PORT LINK LINK-PORT SESSION-PASSWORD: BOARD/mailer/binkd.cfg, a
# mailer on 127.0.0.1:PORT that knows LINK at 127.0.0.1:LINK-PORT.  Only a session with the
# password lands in inbound/ (the tosser's); a session without one lands in insecure/.
net_mailer_config() {
  local board mailer address="$2" port="$3" link="$4" link_port="$5" password="$6"
  board=$(cd "$1" && pwd) || return 1
  mailer="$board/mailer"
  mkdir -p "$mailer"/{inbound,insecure,partial,outbound} || return 1
  cat >"$mailer/binkd.cfg" <<EOF
# The mailer of this board: its outbound is the tosser's, its secure inbound the tosser's inbound.
domain fidonet $mailer/outbound 1
address $address@fidonet
sysname "$(sed -n 1p "$board/door/control.dat" | tr -d '\r"')"
location "$(sed -n 2p "$board/door/control.dat" | tr -d '\r"')"
sysop "Sysop"
nodeinfo 115200,TCP,BINKP
listen 127.0.0.1
iport $port
oport $link_port
log $mailer/binkd.log
loglevel 4
conlog 0
pid-file $mailer/binkd.pid
inbound $mailer/inbound
inbound-nonsecure $mailer/insecure
temp-inbound $mailer/partial
kill-dup-partial-files
send-if-pwd
call-delay 1
rescan-delay 1

node $link@fidonet 127.0.0.1:$link_port $password
EOF
}

# net_start_mailer BOARD: runs the board's mailer as a server (it answers calls, it calls no one)
# and waits until it listens.
net_start_mailer() {
  local board="$1" port pid
  port=$(sed -n 's/^iport //p' "$board/mailer/binkd.cfg")
  binkd -s "$board/mailer/binkd.cfg" >/dev/null 2>&1 &
  pid=$!
  NET_PIDS+=("$pid")
  echo "$pid" >"$board/mailer/server.pid"
  for _ in $(seq 1 100); do
    if ss -Hltn "sport = :$port" | grep -q .; then return 0; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  net_fail "the mailer of $board does not listen on port $port (see $board/mailer/binkd.log)"
}

# net_stop_mailer BOARD: stops the mailer net_start_mailer started for BOARD.
net_stop_mailer() {
  local board="$1" pid
  pid=$(cat "$board/mailer/server.pid" 2>/dev/null) || return 0
  rm -f "$board/mailer/server.pid"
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
net_scan() { timeout 60 crashmail SETTINGS "$1/mailer/crashmail.prefs" SCAN >/dev/null; }
net_toss() { timeout 60 crashmail SETTINGS "$1/mailer/crashmail.prefs" TOSS >/dev/null; }
# net_poll BOARD LINK: BOARD's mailer calls LINK once, sends what waits for it and takes what
# waits there.
net_poll() { timeout 60 binkd -p -P "$2" "$1/mailer/binkd.cfg" >/dev/null 2>&1; }
