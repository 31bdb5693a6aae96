# Sourced by sanitize.sh for the address/undefined build (not a command of its own). That build
# judges no frame rate outside the rate cases and its other tests wait on their streams; the plain
# build judges the others' rates too, and the ThreadSanitizer build's others keep the cores busy by
# themselves, so those keep their passes apart.
#
# run_test_passes <build dir> <jobs for the others> <ctest label options choosing the others...>
# Runs a build's tests in two passes at once. The cases labelled rate (a frame rate, or a loop
# settling frame by frame) run at the normal priority, no more than one per core and than the
# build's rate slots (LUMACAM_RATE_SLOTS): they hold their streams to their frame rates, which other
# busy tests would take from them. The others run beside them at the idle priority (SCHED_IDLE):
# they wait on their streams or are slowed by a sanitizer anyway, and take only the CPU time the
# rate cases leave (a rate case's thread that wakes takes its core from them at once). The rate
# pass alone left half of two cores unused.
# A test that fails is run once more: a host that stops the streams' threads for a moment (shared
# build machines do) can cost an end-to-end run its frame timing; a fault fails both times.
# The others run from a folder of their own, whose one line points CTest at the build tree, so that
# the two passes keep their own logs and timings. Their output is printed when both have ended.
run_test_passes() {
  local dir="$1" jobs="$2"
  shift 2
  local beside="$dir/beside" status=0 others
  mkdir -p "$beside"
  # The end-to-end executables list their cases when CTest first meets them after a build; both
  # passes at once would write and read those lists together and lose cases, so they are listed here.
  ctest --test-dir "$dir" -N >/dev/null
  echo 'subdirs("..")' >"$beside/CTestTestfile.cmake"
  # Root may give a worker real-time scheduling, which would put the others' workers above the
  # rate cases: the others run without that right (their workers then keep the idle class).
  local idle=(chrt --idle 0)
  if [ "$(id -u)" -eq 0 ]; then idle=(setpriv --bounding-set=-sys_nice --inh-caps=-sys_nice "${idle[@]}"); fi
  "${idle[@]}" ctest --test-dir "$beside" --output-on-failure --no-tests=error "$@" -j"$jobs" \
    --repeat until-pass:2 >"$beside/ctest.log" 2>&1 &
  others=$!
  echo "==== the rate cases ($dir; the others run beside them, their output follows)"
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -L '^rate$' -j"$(nproc)" --repeat until-pass:2 || status=1
  wait "$others" || status=1
  echo "==== the other tests ($dir, beside the rate cases at the idle priority)"
  cat "$beside/ctest.log"
  return "$status"
}
