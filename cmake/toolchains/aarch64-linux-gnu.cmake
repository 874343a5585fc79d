# SPDX-License-Identifier: BSD-2-Clause
# Cross build for aarch64-linux-gnu with Debian's cross compiler; tests run under
# qemu-aarch64 with the target's libraries from /usr/aarch64-linux-gnu.
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
set(VEXNAR_CROSS_TRIPLET aarch64-linux-gnu)
set(VEXNAR_CROSS_PROCESSOR aarch64)
set(VEXNAR_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
