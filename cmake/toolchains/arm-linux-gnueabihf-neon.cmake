# SPDX-License-Identifier: BSD-2-Clause
# 32-bit ARM as Android's armeabi-v7a devices run it: ARMv7-A, Thumb-2, VFPv4
# with NEON, where Debian's armhf baseline stops at VFPv3-D16. Debian's cross
# compiler and libraries; tests run under qemu-arm.
#   cmake -S . -B build-armv7 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf-neon.cmake
# An approximation: Android's armeabi-v7a passes floats in core registers
# (-mfloat-abi=softfp), while this build passes them in VFP registers
# (-mfloat-abi=hard, the only ABI of Debian's armhf libraries). The
# arithmetic instructions and their results are the same; the calls differ
# by the register moves of softfp.
include(${CMAKE_CURRENT_LIST_DIR}/arm-linux-gnueabihf.cmake)

set(CMAKE_C_FLAGS_INIT "-march=armv7-a -mfpu=neon-vfpv4 -mfloat-abi=hard -mthumb")
set(CMAKE_CXX_FLAGS_INIT "-march=armv7-a -mfpu=neon-vfpv4 -mfloat-abi=hard -mthumb")
