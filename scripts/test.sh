#!/usr/bin/env bash
# Installs what is missing, builds build/ and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMACAM_WERROR=ON
cmake --build build
# --build-only: the tree is built and no test runs.
if [ "${1:-}" = --build-only ]; then exit 0; fi
# A test that fails is run once more: a host that stops the streams' threads for a moment (shared
# build machines do) can cost an end-to-end run its frame timing; a fault fails both times.
# The cases labelled rate (a frame rate, or a loop settling frame by frame) run last, one per core:
# they hold their streams to their frame rates, which more cases than cores would take from them.
# The others wait on their streams most of the time (a 1080p stream with the board's impairments
# keeps some two thirds of a core busy), so they run one and a half per core before them: at two
# per core a loaded host fell behind far enough to starve a stream for seconds. They do not run
# beside the rate cases (at the idle priority there, starved, they fell to a third of their rate).
jobs="$(nproc)"
ctest --test-dir build --output-on-failure --no-tests=error -LE '^rate$' -j"$((3 * jobs / 2))" --repeat until-pass:2
ctest --test-dir build --output-on-failure --no-tests=error -L '^rate$' -j"$jobs" --repeat until-pass:2
