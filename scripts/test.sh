#!/usr/bin/env bash
# Installs what is missing, builds build/ and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMACAM_WERROR=ON
cmake --build build
ctest --test-dir build --output-on-failure --no-tests=error -j"$(nproc)"
