# SPDX-License-Identifier: BSD-2-Clause
# Android arm64-v8a, compile-only: clang with the NDK's target and flags for
# the ABI, against Debian's arm64 cross headers (see android-debian-headers.cmake).
#   cmake -S . -B build-android-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/android-arm64-v8a.cmake \
#     -DBUILD_TESTING=OFF -DVEXNAR_BUILD_TOOLS=OFF -DVEXNAR_BUILD_BENCH=OFF -DVEXNAR_LIBLOG=OFF
#   cmake --build build-android-arm64 --target vexnar_internal
set(VEXNAR_ANDROID_PROCESSOR aarch64)
set(VEXNAR_ANDROID_TARGET aarch64-linux-android26)
set(VEXNAR_ANDROID_FLAGS "-march=armv8-a -fPIC")
set(VEXNAR_ANDROID_HEADERS aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/android-debian-headers.cmake)
