#!/usr/bin/env bash
# Installs what is missing, builds, and runs lumacam on the default simulated board.
set -euo pipefail
start_dir="$PWD"
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMACAM_WERROR=ON
cmake --build build
if [ ! -x build/lumacam ]; then
  echo "lumacam is not built yet"
  exit 0
fi
mkdir -p build/simroot
# Paths the caller gave count from where the script was started (lumacam runs in build/simroot).
if [ -n "${LUMACAM_SIM_BOARD:-}" ]; then
  LUMACAM_SIM_BOARD="$(cd "$start_dir" && realpath -- "$LUMACAM_SIM_BOARD")"
else
  LUMACAM_SIM_BOARD="$PWD/examples/boards/default.json"
fi
if [ -n "${LUMACAM_SIM_ROOT:-}" ]; then
  LUMACAM_SIM_ROOT="$(cd "$start_dir" && realpath -m -- "$LUMACAM_SIM_ROOT")"
else
  LUMACAM_SIM_ROOT="$PWD/build/simroot"
fi
export LUMACAM_SIM_BOARD LUMACAM_SIM_ROOT
# The command file: the argument (relative to where the script was started) or the example.
if [ $# -ge 1 ]; then
  cmdfile="$(cd "$start_dir" && realpath -- "$1")"
else
  cmdfile="$PWD/examples/cmds/minimal.txt"
fi
cd build/simroot
# Relative: on the simulated board an absolute /tmp or /mnt path would land under the root.
exec ../lumacam -f "$(realpath --relative-to=. -- "$cmdfile")"
