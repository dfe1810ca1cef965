# shellcheck shell=bash
# Every script's --help: its opening comment (after the #! line, up to the first line that is no
# comment), printed without the comment marks, and nothing else done.  A script sources this
# first thing, before it installs, builds or makes anything:
#   . "$(dirname "$0")/help.sh"
# and ends here when its first argument is -h or --help.  `usage_fault TEXT` ends a script whose
# command line it cannot take, before it does anything, with TEXT and the way to its help.
usage_fault() {
  echo "scripts/$(basename "$0"): $* (scripts/$(basename "$0") --help)" >&2
  exit 2
}
case "${1:-}" in
  -h | --help)
    sed -n '2,/^[^#]/{/^#/{s/^# \{0,1\}//;p}}' "$0"
    exit 0
    ;;
esac
