# Shared by the scripts/fuzz-* scripts (sourced, from the repository's top folder):
#   fuzz_main TARGET BINARY CORPUS SEEDS RSS_MB [-t SECONDS] [-j JOBS] [extra libFuzzer flags...]
# Configures build-fuzz/ with clang and QWKDOOR_FUZZ=ON, builds TARGET and runs build-fuzz/BINARY
# from the committed SEEDS for the time given; new inputs collect in build-fuzz/CORPUS, and a
# crashing input is left in build-fuzz/ as crash-*.  The last line reports the inputs tried.

fuzz_main() {
  local target="$1" binary="$2" corpus="$3" seeds="$4" rss="$5"
  shift 5
  local seconds=60 jobs=1
  while (($#)); do
    case "$1" in
      -t|--time) seconds="$2"; shift 2 ;;
      -j|--jobs) jobs="$2"; shift 2 ;;
      *) break ;;
    esac
  done

  if [ ! -f build-fuzz/CMakeCache.txt ]; then
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQWKDOOR_FUZZ=ON >/dev/null
  fi
  if ! cmake --build build-fuzz --target "$target" >"build-fuzz/$target.build.out" 2>&1; then
    tail -n 60 "build-fuzz/$target.build.out"
    echo "$target: the fuzz build FAILED"
    return 1
  fi

  mkdir -p "build-fuzz/$corpus"
  local log="build-fuzz/$target.log" status=0
  local flags=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb="$rss")
  rm -f build-fuzz/fuzz-*.log
  if [ "$jobs" -gt 1 ]; then
    (cd build-fuzz && "./$binary" "${flags[@]}" -jobs="$jobs" -workers="$jobs" "$@" "$corpus" "../$seeds") \
      >"$log" 2>&1 || status=$?
    cat build-fuzz/fuzz-*.log >>"$log" 2>/dev/null || true
  else
    (cd build-fuzz && "./$binary" "${flags[@]}" "$@" "$corpus" "../$seeds") >"$log" 2>&1 || status=$?
  fi

  local runs files
  runs=$(sed -n 's/^Done \([0-9]*\) runs in .*/\1/p' "$log" | awk '{ n += $1 } END { print n + 0 }')
  files=$(find "build-fuzz/$corpus" -type f | wc -l)
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$log"
    echo "$target: FAILED (status $status) after $runs inputs; the input is in build-fuzz/ (crash-*, timeout-*, oom-*), the output in $log"
    return "$status"
  fi
  echo "$target: $runs inputs tried in $seconds s ($jobs job(s)), no crash; $files inputs in build-fuzz/$corpus"
}
