# SPDX-License-Identifier: BSD-2-Clause
# i686-linux-gnu with clang and lld, SSE2 arithmetic as in i686-linux-gnu.cmake.
# Tests run under qemu-i386.
#   cmake -S . -B build-i686-clang -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686-linux-gnu-clang.cmake
set(VEXNAR_CROSS_CLANG ON)
include(${CMAKE_CURRENT_LIST_DIR}/i686-linux-gnu.cmake)
