# SPDX-License-Identifier: BSD-2-Clause
# aarch64-linux-gnu with clang and lld (the compiler Android builds with),
# Debian's cross libraries; tests run under qemu-aarch64.
#   cmake -S . -B build-aarch64-clang -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu-clang.cmake
set(VEXNAR_CROSS_CLANG ON)
include(${CMAKE_CURRENT_LIST_DIR}/aarch64-linux-gnu.cmake)
