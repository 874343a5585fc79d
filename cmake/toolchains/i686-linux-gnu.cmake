# SPDX-License-Identifier: BSD-2-Clause
# Cross build for i686-linux-gnu with Debian's cross compiler; tests run under
# qemu-i386 with the target's libraries from /usr/i686-linux-gnu.
#   cmake -S . -B build-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686-linux-gnu.cmake
set(VEXNAR_CROSS_TRIPLET i686-linux-gnu)
set(VEXNAR_CROSS_PROCESSOR i686)
set(VEXNAR_CROSS_QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

# SSE2 arithmetic, as on every x86 Android device: the x87 unit would round
# intermediates to 80 bits and change results.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
