# shellcheck shell=bash
# Every script's --help: its opening comment (after the #! line, up to the first line that is no
# comment), printed without the comment marks, and nothing else done.  A script sources this
# first thing, before it installs, builds or makes anything:
#   . "$(dirname "$0")/help.sh"
# and ends here when its first argument is -h or --help.
case "${1:-}" in
  -h | --help)
    sed -n '2,/^[^#]/{/^#/{s/^# \{0,1\}//;p}}' "$0"
    exit 0
    ;;
esac
