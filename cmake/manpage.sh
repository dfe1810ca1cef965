#!/bin/sh
# Writes a program's manual page from its own --help (and, for a program with sub-commands, each
# sub-command's --help, as deep as they go), so that the page says what the program says.
# Usage: manpage.sh PROGRAM NAME VERSION [SEE-ALSO...] >NAME.1
# The help's first line is "NAME: what it is"; a "Subcommands:" section lists the sub-commands.
set -eu
program="$1" name="$2" version="$3"
shift 3

# The text as troff shows it in no-fill mode: backslashes and dashes escaped, a line that starts
# with a control character kept as text.
troff_text() {
  sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
}

# The sub-commands a help text lists: the first word of each line of its "Subcommands:" section.
subcommands() {
  awk '/^Subcommands:/ { on = 1; next } on && /^[^ ]/ { on = 0 } on && NF { print $1 }'
}

help=$("$program" --help)
what=$(printf '%s\n' "$help" | sed -n '1s/^[^:]*: *//p')
upper=$(printf '%s' "$name" | tr '[:lower:]' '[:upper:]')

printf '.TH %s 1 "" "qwkdoor %s" "Zelvic BBS"\n' "$upper" "$version"
printf '.SH NAME\n%s \\- %s\n' "$(printf '%s' "$name" | troff_text)" "$(printf '%s' "$what" | troff_text)"
printf '.SH DESCRIPTION\n.nf\n'
printf '%s\n' "$help" | sed 1d | troff_text
printf '.fi\n'

# Each sub-command in the order the help lists them, its own sub-commands after it.
walk() {  # $1: the words of the command so far; $2: its help
  for sub in $(printf '%s\n' "$2" | subcommands); do
    # shellcheck disable=SC2086
    sub_help=$("$program" $1 "$sub" --help)
    printf '.SS "%s"\n.nf\n' "$(printf '%s' "$name $1 $sub" | sed 's/  */ /g' | troff_text)"
    printf '%s\n' "$sub_help" | troff_text
    printf '.fi\n'
    walk "$1 $sub" "$sub_help"
  done
}
if [ -n "$(printf '%s\n' "$help" | subcommands)" ]; then
  printf '.SH COMMANDS\n'
  walk "" "$help"
fi

printf '.SH SEE ALSO\n'
for page in "$@"; do printf '.BR %s (1)\n' "$page"; done
printf '.PP\nThe manual: README.md and docs/ of the source, installed in share/doc/qwkdoor.\n'
