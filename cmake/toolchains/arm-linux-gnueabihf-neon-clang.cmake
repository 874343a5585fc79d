# SPDX-License-Identifier: BSD-2-Clause
# ARMv7-A with NEON-VFPv4 and Thumb-2 (see arm-linux-gnueabihf-neon.cmake)
# with clang and lld. Tests run under qemu-arm.
#   cmake -S . -B build-armv7-clang -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf-neon-clang.cmake
set(VEXNAR_CROSS_CLANG ON)
include(${CMAKE_CURRENT_LIST_DIR}/arm-linux-gnueabihf-neon.cmake)
