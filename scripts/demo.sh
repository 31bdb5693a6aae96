#!/usr/bin/env bash
# Installs what is missing, builds, and runs lumacam on the default simulated board.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMACAM_WERROR=ON
cmake --build build
if [ ! -x build/lumacam ]; then
  echo "lumacam is not built yet"
  exit 0
fi
# The simulated board keeps its /mnt, /tmp and journal.json under build/simroot; the command file
# is named relative to the repository root (or as given), as a user would type it.
rm -rf build/simroot
mkdir -p build/simroot
export LUMACAM_SIM_BOARD="${LUMACAM_SIM_BOARD:-$PWD/examples/boards/default.json}"
export LUMACAM_SIM_ROOT="${LUMACAM_SIM_ROOT:-$PWD/build/simroot}"
cmdfile="${1:-examples/cmds/minimal.txt}"
exec build/lumacam -f "$cmdfile"
