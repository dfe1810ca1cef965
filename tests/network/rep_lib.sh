# shellcheck shell=bash
# Reply packets and packets for the network tests, through the board's local console.  Sourced.

# shellcheck source=../support/local_caller.sh
. "$(dirname "${BASH_SOURCE[0]}")/../support/local_caller.sh"

# rep_field WIDTH TEXT: TEXT cut or padded with blanks to WIDTH bytes.
rep_field() { printf '%-*.*s' "$1" "$1" "$2"; }

# rep_reply FILE CONFERENCE TO FROM SUBJECT REFERENCE TEXT: appends one reply (header block and
# the text in 128-byte blocks, lines ended by 0xE3) to the reply file FILE.
rep_reply() {
  local file="$1" conference="$2" to="$3" from="$4" subject="$5" reference="$6" text="$7"
  local body blocks
  body=$(printf '%s' "$text" | tr '\n' '\343')
  blocks=$(((${#body} + 127) / 128))
  {
    printf ' '
    rep_field 7 1
    rep_field 8 "12-24-26"
    rep_field 5 "17:00"
    rep_field 25 "$to"
    rep_field 25 "$from"
    rep_field 25 "$subject"
    rep_field 12 ""
    rep_field 8 "$reference"
    rep_field 6 $((blocks + 1))
    printf '\341'
    # shellcheck disable=SC2059  # the conference number, two bytes little-endian
    printf "$(printf '\\x%02x\\x%02x' $((conference & 255)) $((conference >> 8)))"
    printf '\000\000 '
    LC_ALL=C rep_field $((blocks * 128)) "$body"
  } >>"$file"
}

# rep_begin FILE BBSID: a new reply file with its first block.
rep_begin() { rep_field 128 "$2" >"$1"; }

# rep_upload BOARD BBSID MSGFILE USER: packs MSGFILE as BBSID.MSG into BBSID.rep and posts it
# with [U] on the board's local console as USER; prints what the caller saw.
rep_upload() {
  local board="$1" id="$2" file="$3" user="$4" dir
  dir=$(mktemp -d)
  cp "$file" "$dir/$id.MSG"
  (cd "$dir" && zip -q "$board/uploads/$id.rep" "$id.MSG")
  rm -rf "$dir"
  local_call "$ZELVIC_HOST" "$board" 'u\rz\rq\r' --user "$user"
  rm -f "$board/uploads/$id.rep"
}

# qwk_download BOARD BBSID USER OUT: [D] of the echo areas only, pointers set; the packet's
# messages.dat with line ends as newlines into OUT (empty when no packet was made).
qwk_download() {
  local board="$1" id="$2" user="$3" out="$4" dir
  rm -f "$board/downloads/$id.qwk"
  local_call "$ZELVIC_HOST" "$board" 'd\rn\rn\rn\rn\ry\rz\rn\ry\rq\r' --user "$user" >/dev/null
  : >"$out"
  [ -f "$board/downloads/$id.qwk" ] || return 0
  dir=$(mktemp -d)
  (cd "$dir" && unzip -q "$board/downloads/$id.qwk" && [ -f messages.dat ] && LC_ALL=C tr '\343\0' '\n\n' <messages.dat >"$out")
  rm -rf "$dir"
}
