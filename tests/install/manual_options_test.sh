#!/usr/bin/env bash
# The README and the manual in docs/ name only options the commands have: every --option written
# after "zelvic-host COMMAND ..." (in a code block, or in an inline code span up to its end) is one
# that the command's --help lists.  And the door's help, door/help.txt, shows every switch its
# command line reader takes.
# Usage: manual_options_test.sh SOURCE ZELVIC-HOST
set -euo pipefail
source="$1"
host="$2"
failed=0

# The help of a command path ("user set").
help_of() {
  # shellcheck disable=SC2086
  "$host" $1 --help 2>/dev/null || true
}

# The command path a text after "zelvic-host " names: its words as long as each is a sub-command
# that the help so far lists.
command_path() {
  local path="" word
  for word in $1; do
    if help_of "$path" | awk '/^Subcommands:/ { on = 1; next } on && /^[^ ]/ { on = 0 } on && NF { print $1 }' |
       grep -qx -- "$word"; then
      path="${path:+$path }$word"
    else
      break
    fi
  done
  printf '%s' "$path"
}

checked=0
for file in "$source/README.md" "$source"/docs/*.md; do
  # Each use: the text after "zelvic-host " up to the end of its inline code span (a code block's
  # line has no backticks: to its end).
  while IFS= read -r use; do
    path=$(command_path "$use")
    [ -n "$path" ] || continue
    for option in $(grep -oE -- '(^|[ [])--[a-z][a-z-]*' <<<"$use" | sed 's/^[ [ ]*//'); do
      checked=$((checked + 1))
      if ! help_of "$path" | grep -qE -- "(^|[ ,])$option([ =,]|\$)"; then
        echo "FAIL: ${file#"$source"/} names $option of \"zelvic-host $path\", which has no such option"
        failed=1
      fi
    done
  done < <(grep -oE 'zelvic-host [^`]*' "$file" | sed 's/^zelvic-host //')
done
[ "$checked" -gt 20 ] || { echo "FAIL: only $checked options were found in the manual"; failed=1; }

# The switches the door's reader takes, as its sources spell them, each in the door's help.
while IFS= read -r switch; do
  grep -qiF -- "$switch" "$source/door/help.txt" || { echo "FAIL: door/help.txt does not show $switch"; failed=1; }
done < <(grep -ohE '"/[a-z0-9]+=?' "$source/util/door_command_line.cpp" "$source/util/packet_limits.cpp" | tr -d '"' | sort -u)

[ "$failed" -eq 0 ] && echo "ok: $checked options"
exit "$failed"
