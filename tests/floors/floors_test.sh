#!/bin/sh
# The floors hold: a library's include path reaches its own folder and those below it, never one
# that climbs or stands beside it.  Each line below is a library, a header of a folder, and
# whether including it must compile.
#   floors_test.sh COMPILER FLOORS_DIR
set -eu
cxx="$1"
floors="$2"
failed=0
while read -r library header expect; do
  [ -n "$library" ] || continue
  includes=$(cat "$floors/$library.includes")
  if printf '#include "%s"\n' "$header" | $cxx -std=c++20 -fsyntax-only $includes -x c++ - 2>/dev/null; then
    got=yes
  else
    got=no
  fi
  if [ "$got" != "$expect" ]; then
    echo "FAIL: $library including $header compiles: $got (expected $expect)"
    failed=1
  fi
done <<'CASES'
echo run/door.h no
echo qwk/download.h no
echo echo/hwm.h yes
echo squish/kit.h yes
run qwk/download.h no
run rep/upload.h no
run echo/hwm.h yes
qwk rep/upload.h no
qwk door/menu.h no
qwk run/door.h yes
rep qwk/download.h no
rep door/menu.h no
rep run/door.h yes
door qwk/download.h yes
door rep/upload.h yes
squishkit echo/hwm.h no
squishkit host/link.h no
qwk_host run/door.h no
qwk_host wire/layout.h yes
wire host/link.h no
qwk_util wire/layout.h no
board_serve host/link.h no
board_serve run/door.h no
board_serve qwk/download.h no
board_serve wire/layout.h yes
board_serve echo/fido_msg_header.h yes
board_serve board/web/web_server.h yes
board_web board/net/telnet_port.h no
board_web board/front/front_end.h yes
board_net board/web/web_server.h no
board_net board/serve/serve.h no
board_front board/core/core.h no
board_front board/data/password.h yes
board_core board/front/front_end.h no
board_core board/data/user_store.h yes
board_data board/core/core.h no
board_data board/base/settings.h yes
board_archive board/base/settings.h no
board_base board/data/user_store.h no
CASES
[ "$failed" -eq 0 ] && echo "every floor holds"
exit "$failed"
