# Cross build for the Arm64 target: Debian's cross compiler (g++-aarch64-linux-gnu) and the arm64
# multiarch -dev packages (libcjson-dev:arm64, libpcap-dev:arm64, libdrm-dev:arm64,
# libpng-dev:arm64, libgtest-dev:arm64, libgmock-dev:arm64, libbenchmark-dev:arm64).
# scripts/cross-arm64.sh installs them and uses this file:
#   cmake -S . -B build-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DLUMACAM_PLATFORM=linux
# Programs it builds run on the host through qemu-user (CMAKE_CROSSCOMPILING_EMULATOR): the build's
# own steps that run tunegen, and ctest.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Multiarch: libraries and CMake packages under /usr/lib/aarch64-linux-gnu, headers under /usr/include.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# pkg-config reads the arm64 .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
# -L: the target's dynamic loader and C library from the cross toolchain's folder; the arm64
# multiarch libraries are found in their usual place.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu)
