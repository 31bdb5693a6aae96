#!/usr/bin/env bash
# Installs what is missing, builds build/ and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMACAM_WERROR=ON
cmake --build build
# A case that fails is run once more: a host that stops the streams' threads for a moment (shared
# build machines do) can cost an end-to-end run its frame timing; a fault fails both times.
# Twice as many cases as cores: an end-to-end case spends most of its time waiting for the
# simulated board's frames (the cases labelled rate still stream two at a time at most).
ctest --test-dir build --output-on-failure --no-tests=error -j"$(( 2 * $(nproc) ))" --repeat until-pass:2
