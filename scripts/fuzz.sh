#!/usr/bin/env bash
# Builds the fuzz targets with clang in build-fuzz/ and runs each from its committed corpus
# (tests/fuzz/corpus/<target>/) for LUMACAM_FUZZ_SECONDS (default 15, so CI's stage stays near two
# minutes; a longer run, e.g. 600, is for a developer). LUMACAM_FUZZ_TARGETS narrows the targets
# (names separated by spaces). An input that runs longer than 10 s counts as a hang. New inputs go to a
# temporary folder, never into the committed corpus. A sanitizer finding or a failed check ends
# the script with an error and leaves the crashing input in build-fuzz/.
# First, lumacam of the same tree (clang's address and undefined-behaviour checks, a finding ends
# the process) streams camera 0 of the default simulated board for a second: clang reports
# undefined behaviour that GCC's sanitizer build does not (a reference to a packed field), and a
# report there fails the script. LUMACAM_FUZZ_STREAM=0 leaves that run out.
set -euo pipefail
cd "$(dirname "$0")/.."
secs="${LUMACAM_FUZZ_SECONDS:-15}"
only="${LUMACAM_FUZZ_TARGETS:-}"
bash scripts/install-deps.sh --fuzz
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMACAM_FUZZ=ON \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build build-fuzz --target fuzz_targets lumacam
# --build-only: the targets are built and none runs.
if [ "${1:-}" = --build-only ]; then exit 0; fi
if [ "${LUMACAM_FUZZ_STREAM:-1}" != 0 ]; then
  stream="$(mktemp -d)" exe="$PWD/build-fuzz/lumacam"
  printf '%s\n' "set:camid=0,fps=30,pWidth=1920,pHeight=1080" start "sleep:time=1" stop exit >"$stream/cmds.txt"
  echo "fuzz: lumacam streams for a second under clang's sanitizers"
  rc=0
  (cd "$stream" && LUMACAM_SIM_ROOT="$stream/root" ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
     UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 timeout 120 "$exe" -f cmds.txt \
     >"$stream/console.txt" 2>&1) || rc=$?
  if [ "$rc" -ne 0 ] || grep -qE "runtime error:|ERROR: (Address|Leak)Sanitizer" "$stream/console.txt"; then
    grep -E -A30 "runtime error:|ERROR: (Address|Leak)Sanitizer" "$stream/console.txt" || tail -n 40 "$stream/console.txt"
    echo "fuzz: lumacam under clang's sanitizers ended with status $rc (output above)" >&2
    rm -rf "$stream"
    exit 1
  fi
  rm -rf "$stream"
fi
# The targets run side by side, one a core (each fuzzer is one thread); each one's output is
# printed whole once it ends.
jobs="$(nproc)"
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
run_one() {
  local exe="$1" name="$2" work
  work="$(mktemp -d)"
  if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
       "$exe" -max_total_time="$secs" -timeout=10 -print_final_stats=1 -artifact_prefix=build-fuzz/"$name"- \
       "$work" "tests/fuzz/corpus/$name" >"$logs/$name.log" 2>&1; then
    echo ok >"$logs/$name.status"
  fi
  rm -rf "$work"
}
names=()
for exe in build-fuzz/tests/fuzz/fuzz_*; do
  [ -x "$exe" ] || continue
  name="${exe##*/fuzz_}"
  if [ -n "$only" ] && [[ " $only " != *" $name "* ]]; then continue; fi
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  echo "fuzz: $name for ${secs}s"
  names+=("$name")
  run_one "$exe" "$name" &
done
wait
status=0
for name in "${names[@]}"; do
  echo "==== fuzz: $name"
  cat "$logs/$name.log"
  if [ ! -f "$logs/$name.status" ]; then
    echo "fuzz: $name found a fault (input saved under build-fuzz/)" >&2
    status=1
  fi
done
exit "$status"
