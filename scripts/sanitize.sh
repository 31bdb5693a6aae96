#!/usr/bin/env bash
# A sanitizer build of the tests: "address,undefined" runs every test in build-asan/, "thread" runs
# the tests that start threads (labelled threaded or rate) in build-tsan/. A case may take longer
# than in the plain build: a sanitizer runs the end-to-end runs several times slower. The cases
# labelled rate (a frame rate, or a loop settling frame by frame) never run beside other tests of
# their own priority: a slowed firmware beside other streams files each frame's settings too late
# for its frame.
# With --build-only first, the build is made and no test runs.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ctest-passes.sh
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
    # A failed test runs once more (run_test_passes): the end-to-end runs' frame timing under ASan
    # on a loaded machine, not a finding, is what fails them then (a finding fails both times).
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    # Half as many again as there are cores: under ASan an end-to-end run waits on its frames
    # most of the time (about a third of a core), and no frame rate is judged in this build. They
    # run beside the rate cases at the idle priority (scripts/ctest-passes.sh).
    run_test_passes build-asan "$((jobs + (jobs + 1) / 2))" -LE '^rate$'
    ;;
  thread)
    build build-tsan thread --target threaded_tests
    # As above, a failed test runs once more (end-to-end frame timing under ThreadSanitizer on a
    # loaded machine); a race report is printed in the log either way.
    export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
    # Here the others keep the cores busy by themselves, so the rate cases run after them with
    # nothing beside them: beside them at the idle priority they took no less time in all, and
    # their neighbours' memory traffic cost the rate cases frames.
    ctest --test-dir build-tsan --output-on-failure --no-tests=error -L '^threaded$' -j"$jobs" --repeat until-pass:2
    ctest --test-dir build-tsan --output-on-failure --no-tests=error -L '^rate$' -j"$jobs" --repeat until-pass:2
    ;;
  *)
    echo "usage: scripts/sanitize.sh [--build-only] address,undefined|thread" >&2
    exit 2
    ;;
esac
