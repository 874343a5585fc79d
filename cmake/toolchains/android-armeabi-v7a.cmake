# SPDX-License-Identifier: BSD-2-Clause
# Android armeabi-v7a, compile-only: clang with the NDK's target and flags
# for the ABI (ARMv7-A, NEON, Thumb-2, floats passed in core registers),
# against Debian's armel cross headers: softfp code needs a soft-float libc's
# headers (glibc's armhf ones insist on the hard-float calling convention).
# See android-debian-headers.cmake.
#   cmake -S . -B build-android-armv7 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/android-armeabi-v7a.cmake \
#     -DBUILD_TESTING=OFF -DVEXNAR_BUILD_TOOLS=OFF -DVEXNAR_BUILD_BENCH=OFF -DVEXNAR_LIBLOG=OFF
#   cmake --build build-android-armv7 --target vexnar_internal
set(VEXNAR_ANDROID_PROCESSOR armv7-a)
set(VEXNAR_ANDROID_TARGET armv7a-linux-androideabi26)
set(VEXNAR_ANDROID_FLAGS "-march=armv7-a -mfloat-abi=softfp -mfpu=neon -mthumb -fPIC")
set(VEXNAR_ANDROID_HEADERS arm-linux-gnueabi)
include(${CMAKE_CURRENT_LIST_DIR}/android-debian-headers.cmake)
