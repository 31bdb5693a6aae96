#!/usr/bin/env bash
# Builds the fuzz targets with clang in build-fuzz/ and runs each from its committed corpus
# (tests/fuzz/corpus/<target>/) for LUMACAM_FUZZ_SECONDS (default 60). New inputs go to a
# temporary folder, never into the committed corpus. A sanitizer finding or a failed check ends
# the script with an error and leaves the crashing input in build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
secs="${LUMACAM_FUZZ_SECONDS:-60}"
bash scripts/install-deps.sh --fuzz
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMACAM_FUZZ=ON \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build build-fuzz --target fuzz_targets
status=0
for exe in build-fuzz/tests/fuzz/fuzz_*; do
  [ -x "$exe" ] || continue
  name="${exe##*/fuzz_}"
  work="$(mktemp -d)"
  echo "fuzz: $name for ${secs}s"
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
       "$exe" -max_total_time="$secs" -print_final_stats=1 -artifact_prefix=build-fuzz/"$name"- \
       "$work" "tests/fuzz/corpus/$name"; then
    echo "fuzz: $name found a fault (input saved under build-fuzz/)" >&2
    status=1
  fi
  rm -rf "$work"
done
exit "$status"
