#!/usr/bin/env bash
# Installs the Debian packages the build and tests need; does nothing when all are present.
# With --fuzz it also installs clang and Debian's libFuzzer runtime for scripts/fuzz.sh.
set -euo pipefail
pkgs=(g++ cmake ninja-build pkg-config ccache libcjson-dev libpcap-dev libdrm-dev
      libgtest-dev libgmock-dev libbenchmark-dev libpng-dev iproute2 lld)
if [ "${1:-}" = "--fuzz" ]; then
  pkgs+=(clang libclang-rt-14-dev)
fi
missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "install-deps: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then sudo_cmd=(sudo); else
    echo "install-deps: not root and no sudo; install: ${missing[*]}" >&2; exit 1; fi
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -y </dev/null
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
