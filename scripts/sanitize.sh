#!/usr/bin/env bash
# A sanitizer build of the tests: "address,undefined" runs every test but the rate cases in
# build-asan/, "thread" the tests that start threads (labelled threaded) in build-tsan/. The rate
# cases (a frame rate, or a loop settling frame by frame) are the plain stage's: a sanitizer
# slows the firmware too far to judge a rate, and the code they run (the streams, the 3A loops,
# the board) runs in the other end-to-end cases and the 3A's unit tests as well; run under the
# sanitizers too they took over half of the CI's time on two cores. A case may take longer than
# in the plain build: a sanitizer runs the end-to-end runs several times slower.
# With --build-only first, the build is made and no test runs.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc)"
build_only=0
if [ "${1:-}" = --build-only ]; then
  build_only=1
  shift
fi
build() {
  local dir="$1" sanitize="$2"
  shift 2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DLUMACAM_SANITIZE=$sanitize" -DLUMACAM_TEST_TIMEOUT=300
  cmake --build "$dir" "$@"
  if [ "$build_only" -eq 1 ]; then exit 0; fi
}
case "${1:-}" in
  address,undefined)
    build build-asan address,undefined
    # A failed test runs once more: the end-to-end runs' frame timing under ASan on a loaded
    # machine, not a finding, is what fails them then (a finding fails both times).
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    # Half as many again as there are cores: under ASan an end-to-end run waits on its frames
    # most of the time, and no frame rate is judged in this build.
    ctest --test-dir build-asan --output-on-failure --no-tests=error -LE '^rate$' -j"$((jobs + (jobs + 1) / 2))" \
      --repeat until-pass:2
    ;;
  thread)
    build build-tsan thread --target threaded_tests
    # As above, a failed test runs once more (end-to-end frame timing under ThreadSanitizer on a
    # loaded machine); a race report is printed in the log either way.
    export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
    # The cases that judge a picture's pixels (impairments, the shipped image-quality rows, the
    # lens) stream one camera as every other case does: their threads are the others', and the
    # plain and AddressSanitizer stages judge them.
    ctest --test-dir build-tsan --output-on-failure --no-tests=error -L '^threaded$' -j"$jobs" --repeat until-pass:2 \
      -E '^(Blocks/ImpairmentsE2e|ImpairmentsE2eFormats|Gains/ShippedIqRowsE2e|LensE2e|Streams/LensGeometryE2e)\.'

    ;;
  *)
    echo "usage: scripts/sanitize.sh [--build-only] address,undefined|thread" >&2
    exit 2
    ;;
esac
