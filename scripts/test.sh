#!/usr/bin/env bash
# Installs what is missing, builds build/ and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMACAM_WERROR=ON
cmake --build build
# The rate cases run one per core with the others beside them at the idle priority
# (scripts/ctest-passes.sh). The others wait on their streams most of the time (alone they kept two
# cores some three quarters busy at two per core), so they run two per core.
. scripts/ctest-passes.sh
run_test_passes build "$((2 * $(nproc)))" -LE '^rate$'
