# shellcheck shell=bash
# Starting a served board on loopback for the shell tests and scripts.  Sourced.

# serve_board HOST BOARD [web]: starts `HOST serve BOARD` on a free port of 127.0.0.1 (with
# "web", its web server on another, written into board.toml's [web] table) and waits until the
# host's log says it serves.  Sets port, web and serve_pid; false when twenty ports in a row
# could not be had.
serve_board() {
  local host_program="$1" board="$2" with_web="${3:-}" settings
  settings=$(cat "$board/board.toml")
  port="" web="" serve_pid=""
  for _ in $(seq 1 20); do
    port=$((20000 + RANDOM % 12000))  # below the ports the system gives outgoing connections
    if [ -n "$with_web" ]; then
      web=$((20000 + RANDOM % 12000))
      printf '%s\n\n[web]\nlisten = "127.0.0.1:%s"\n' "$settings" "$web" >"$board/board.toml"
    fi
    "$host_program" serve "$board" --listen "127.0.0.1:$port" >/dev/null 2>&1 &
    serve_pid=$!
    for _ in $(seq 1 200); do
      if grep -q -F " nodes on 127.0.0.1:$port" "$board/host.log" 2>/dev/null; then return 0; fi
      kill -0 "$serve_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$serve_pid" 2>/dev/null || true
    wait "$serve_pid" 2>/dev/null || true
    serve_pid=""
  done
  return 1
}
