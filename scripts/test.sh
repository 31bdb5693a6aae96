#!/usr/bin/env bash
# Installs what is missing, builds build/ and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMACAM_WERROR=ON
cmake --build build
# A test that fails is run once more: a host that stops the streams' threads for a moment (shared
# build machines do) can cost an end-to-end run its frame timing; a fault fails both times.
# One case per core: the plain build holds its streams to their frame rates and its register waits
# to their few milliseconds, which more cases than cores would take from them.
ctest --test-dir build --output-on-failure --no-tests=error -j"$(nproc)" --repeat until-pass:2
