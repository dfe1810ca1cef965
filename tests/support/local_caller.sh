# shellcheck shell=bash
# The scripted caller of the shell tests on a board's local console.  Sourced.

# local_call HOST BOARD KEYS [OPTION...]: one call with `HOST local BOARD OPTION...`: the keys go
# in as typed (printf escapes), the screen comes out with its carriage returns taken away.  A
# call that has not ended in 60 s is cut.
local_call() {
  local host_program="$1" board="$2" keys="$3"
  shift 3
  # shellcheck disable=SC2059
  printf "$keys" | timeout 60 "$host_program" local "$board" "$@" 2>&1 | tr -d '\r'
}
