#!/usr/bin/env bash
# Installs what is missing, builds lumacam and runs a command file on the simulated board (by
# default examples/cmds/demo.txt on the default board), then prints a summary of the run.
# usage: scripts/demo.sh [command file]
# Everything lumacam prints goes to <root>/console.txt and its log to <root>/mnt/lumacam.log; the
# console shows the firmware's errors and the summary. Exit status: that of the summary (0 when
# lumacam ended with 0, delivered frames and printed no ERROR line).
set -euo pipefail
start_dir="$PWD"
cd "$(dirname "$0")/.."
repo="$PWD"
bash scripts/install-deps.sh
mkdir -p build
echo "demo: building lumacam in build/ (the first build takes a few minutes)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMACAM_WERROR=ON >build/demo-cmake.txt 2>&1 ||
  { cat build/demo-cmake.txt; exit 1; }
cmake --build build --target lumacam >build/demo-build.txt 2>&1 || { tail -n 50 build/demo-build.txt; exit 1; }
# Paths the caller gave count from where the script was started (lumacam runs in the root).
if [ -n "${LUMACAM_SIM_BOARD:-}" ]; then
  LUMACAM_SIM_BOARD="$(cd "$start_dir" && realpath -- "$LUMACAM_SIM_BOARD")"
else
  LUMACAM_SIM_BOARD="$repo/examples/boards/default.json"
fi
if [ -n "${LUMACAM_SIM_ROOT:-}" ]; then
  LUMACAM_SIM_ROOT="$(cd "$start_dir" && realpath -m -- "$LUMACAM_SIM_ROOT")"
else
  LUMACAM_SIM_ROOT="$repo/build/simroot"
fi
export LUMACAM_SIM_BOARD LUMACAM_SIM_ROOT
if [ $# -ge 1 ]; then
  cmdfile="$(cd "$start_dir" && realpath -- "$1")"
else
  cmdfile="$repo/examples/cmds/demo.txt"
fi
root="$LUMACAM_SIM_ROOT"
mkdir -p "$root"
# What the summary reads is the run's own: the previous run's files go first.
rm -f "$root/console.txt" "$root/journal.json" "$root/display/last.png" "$root/mnt/lumacam.log" \
      "$root"/mnt/*_id_*.yuv "$root"/mnt/*_id_*.raw "$root"/mnt/*_id_*.rgb
echo "demo: running lumacam -t -f $(realpath --relative-to="$start_dir" -- "$cmdfile")"
echo "      on the board $(realpath --relative-to="$start_dir" -- "$LUMACAM_SIM_BOARD") (about ten seconds)"
status=0
# Relative: on the simulated board an absolute /tmp or /mnt path would land under the root.
(cd "$root" && exec timeout --kill-after=10 300 "$repo/build/lumacam" -t \
   -f "$(realpath --relative-to="$root" -- "$cmdfile")" </dev/null >"$root/console.txt" 2>&1) || status=$?
cd "$start_dir"
exec bash "$repo/scripts/demo-summary.sh" "$root" "$root/console.txt" "$cmdfile" "$status"
