# shellcheck shell=bash
# What the benchmarks (scripts/bench*) share: their build, their scratch folder and boards, the
# figures they read and sum up, and the peers they time.  Sourced from the project's top folder
# by a script that has `set -euo pipefail`; `bench_name` is the script's name for its messages.

bench_name="scripts/$(basename "$0")"
# The benchmark's boards are made by whoever runs it; run as root, the host may serve them.
[ "$(id -u)" -ne 0 ] || export ZELVIC_HOST_ALLOW_ROOT=1
host="$PWD/build/board/zelvic-host"

# bench_build [--hint TEXT] TARGET...: configures build/ when it is not, and builds the targets;
# a failed build ends the script (TEXT says what it may need).
bench_build() {
  local hint=""
  if [ "${1:-}" = --hint ]; then hint=" ($2)"; shift 2; fi
  [ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  if ! cmake --build build --target "$@" >/dev/null; then
    echo "$bench_name: the build failed$hint" >&2
    exit 1
  fi
}

# bench_need WHAT PROGRAM...: ends the script unless every program is installed (WHAT names
# them for the message: "zip, unzip and pigz").
bench_need() {
  local what="$1" program
  shift
  for program in "$@"; do
    command -v "$program" >/dev/null || { echo "$bench_name: needs $what (scripts/setup installs them)" >&2; exit 1; }
  done
}

# bench_work [KEEP]: the scratch folder `work`, removed when the script ends unless KEEP is 1
# (then its board's folder is printed).
bench_work() {
  work="$(mktemp -d)"
  # shellcheck disable=SC2034  # read by the trap
  bench_keep="${1:-0}"
  trap 'if ((bench_keep)); then echo "board kept in $work/board"; else rm -rf "$work"; fi' EXIT
}

# bench_board DIR [OPTION...]: a board made by `zelvic-host init`, with a packet limit of
# `limit` messages when it is set above 0.
bench_board() {
  local dir="$1"; shift
  "$host" init "$dir" "$@" >/dev/null
  ((${limit:-0} == 0)) || printf '\n[limits]\npacket = %d\n' "$limit" >> "$dir/board.toml"
}

# The value of KEY in "key value" lines.
value() { awk -v k="$1" '$1 == k { print $2 }'; }
# The median of numbers, one a line (the lower of the middle two for an even count).
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# The median of the arguments.
median_of() { printf '%s\n' "$@" | median; }
# A / B to two places.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# seconds_of COMMAND...: runs the command (its output dropped) and prints how long it took.
seconds_of() {
  python3 -c '
import subprocess, sys, time
t = time.monotonic()
subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL)
print("%.4f" % (time.monotonic() - t))' "$@"
}

# The peers of the host's archiver on a packet's files, each from the files' folder FILES into
# the archive OUT: zip -j (Info-ZIP with its defaults) and pigz -6 (every core); each prints its
# seconds.
zip_by_hand() { local files="$1" out="$2"; shift 2; (cd "$files" && seconds_of zip -j "$out" "$@"); }
# shellcheck disable=SC2016  # the command line is pigz's shell's
pigz_by_hand() { local files="$1" out="$2"; shift 2; (cd "$files" && seconds_of sh -c 'pigz -6 -c "$@" >"$0"' "$out" "$@"); }

# zip_in_door LOG: the archiver's time inside the last call, from the host's log LOG ("running
# ... (zip)" to its task's end), or nan.
zip_in_door() {
  python3 - "$1" <<'PY'
import datetime, re, sys
start = end = None
for line in open(sys.argv[1], encoding="latin-1"):
    m = re.match(r"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) (.*)", line)
    if not m:
        continue
    t = datetime.datetime.strptime(m.group(1), "%Y-%m-%d %H:%M:%S.%f").timestamp()
    task = re.search(r"running .* as task (\d+) \(zip\)", m.group(2))
    if task:
        start, number, end = t, task.group(1), None
    elif start is not None and re.search(r"task %s \(zip\) ended" % number, m.group(2)):
        end = t
print("%.4f" % (end - start) if start is not None and end is not None else "nan")
PY
}

# bench_python ARG...: python3 with the tests' scripted local caller (tests/support/local_caller.py)
# on its module path.
bench_python() { PYTHONPATH="$PWD/tests/support${PYTHONPATH:+:$PYTHONPATH}" python3 "$@"; }

# bench_rounds R FUNCTION: runs FUNCTION 1 to R; each round runs the door and its peers side by
# side, so that the machine's state is alike for all of them.
bench_rounds() {
  local rounds="$1" fn="$2" i
  for ((i = 1; i <= rounds; ++i)); do "$fn" "$i"; done
}
