#!/usr/bin/env bash
# The Arm64 target build: installs what is missing (Debian 12, root or sudo), builds lumacam and
# tunegen for arm64 with the real kernel seam (LUMACAM_PLATFORM=linux) in build-arm64/, and the
# platform-independent unit tests with the simulated seam in build-arm64-sim/, which it runs under
# qemu-user: the OS layer and containers, parameter sets and their loaders, tunegen, the IQ
# routines and the AE maths.
# With --build-only, both trees are built and nothing is run.
set -euo pipefail
exec </dev/null
cd "$(dirname "$0")/.."
build_only=0
if [ "${1:-}" = --build-only ]; then build_only=1; fi

pkgs=(g++-aarch64-linux-gnu qemu-user file libcjson-dev:arm64 libpcap-dev:arm64 libdrm-dev:arm64
      libpng-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64 libbenchmark-dev:arm64)
missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then missing+=("$p"); fi
done
if [ ${#missing[@]} -ne 0 ]; then
  echo "cross-arm64: installing ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then sudo_cmd=(sudo); else
      echo "cross-arm64: not root and no sudo; install: ${missing[*]}" >&2; exit 1; fi
  fi
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then "${sudo_cmd[@]}" dpkg --add-architecture arm64; fi
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -y
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
# The host build's packages too: its compiler cache and pkg-config.
bash scripts/install-deps.sh

jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
common=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo
        -DLUMACAM_WERROR=ON)

# The target programs, on the real kernel seam; the maker's display library is not in this tree,
# so the display is the stand-in that refuses every display device.
cmake -S . -B build-arm64 "${common[@]}" -DLUMACAM_PLATFORM=linux -DLUMACAM_TEST_DIRS=none
cmake --build build-arm64 --target lumacam tunegen

# The unit tests that do not depend on the platform, on the simulated seam, under qemu-user.
tests="os_abstract/osutils;tuning_params;custom/tuning;tunegen;fw_layer/fw_utils;fw_layer/fw_node/sw3a_node/aec20"
# qemu-user runs each case many times slower than the host, so a case gets 600 s. Cases whose point
# is threads racing, signals, timers or a fork are left to the host's runs and ThreadSanitizer:
# under qemu-user they take minutes each or never end (its signal and futex emulation, and a child
# forked from a process with threads can spin in the emulator's own locks), and they
# exercise no arm64 code path of their own; so that they can be left out by name, every case is a
# test of its own here.
cmake -S . -B build-arm64-sim "${common[@]}" -DLUMACAM_PLATFORM=sim "-DLUMACAM_TEST_DIRS=$tests" \
  -DLUMACAM_TEST_TIMEOUT=600 -DLUMACAM_TEST_EACH_CASE=ON
cmake --build build-arm64-sim --target test_osutils test_tuning_params test_custom_tuning test_custom_knee_rows test_custom_iq_rows \
  test_tunegen test_fw_utils test_aec20
if [ "$build_only" -eq 1 ]; then exit 0; fi
for prog in build-arm64/lumacam build-arm64/tunegen/tunegen; do
  desc="$(file -b "$prog")"
  echo "cross-arm64: $prog: $desc"
  case "$desc" in *"ARM aarch64"*) ;; *) echo "cross-arm64: $prog is not an arm64 program" >&2; exit 1 ;; esac
done
# The white-balance data check (test_custom_awb_wb) compares the committed files with what the
# simulated lights give on the host that wrote them; it is not built here.
ctest --test-dir build-arm64-sim --output-on-failure --no-tests=error -j"$jobs" \
  -E '^(SignalMonitor|Worker|Timer|Thread)[A-Za-z]*\.|Concurrent|ThreadSafe|Serialises|Fork|^test_custom_awb_wb_NOT_BUILT$'
