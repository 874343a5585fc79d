# SPDX-License-Identifier: BSD-2-Clause
# arm-linux-gnueabihf with clang and lld: Debian's armhf baseline (ARMv7-A,
# Thumb-2, VFPv3-D16), spelled out because clang's default for the triplet
# is an older architecture. Tests run under qemu-arm.
#   cmake -S . -B build-arm-clang -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf-clang.cmake
set(VEXNAR_CROSS_CLANG ON)
include(${CMAKE_CURRENT_LIST_DIR}/arm-linux-gnueabihf.cmake)

set(CMAKE_C_FLAGS_INIT "-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard -mthumb")
set(CMAKE_CXX_FLAGS_INIT "-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard -mthumb")
