# SPDX-License-Identifier: BSD-2-Clause
# Cross build for arm-linux-gnueabihf with Debian's cross compiler; tests run under
# qemu-arm with the target's libraries from /usr/arm-linux-gnueabihf.
#   cmake -S . -B build-arm -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake
set(VEXNAR_CROSS_TRIPLET arm-linux-gnueabihf)
set(VEXNAR_CROSS_PROCESSOR arm)
set(VEXNAR_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
