#!/usr/bin/env bash
# Installs the build into a temporary prefix, then makes a board with the installed host, which
# finds the installed door beside itself, and calls it once.
set -euo pipefail
build="$1"
cmake="$2"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
for p in zelvic-host qwkdoor qwkdoor-669b squish-check; do
  [ -x "$prefix/bin/$p" ] || { echo "missing: bin/$p"; ls -R "$prefix"; exit 1; }
done
grep -q '^zelvic-host ' <<<"$("$prefix/bin/zelvic-host" --version)" || { echo "no version"; exit 1; }
"$prefix/bin/zelvic-host" init "$prefix/board" >/dev/null
grep -q "^door_command = 'qwkdoor C:" "$prefix/board/board.toml" || { cat "$prefix/board/board.toml"; exit 1; }
out="$(printf 'q\r' | timeout 60 "$prefix/bin/zelvic-host" local "$prefix/board" 2>&1)"
case "$out" in
  *"Version 2.17n 7.0"*) ;;
  *) echo "the installed door did not run: $out"; exit 1 ;;
esac
echo ok
