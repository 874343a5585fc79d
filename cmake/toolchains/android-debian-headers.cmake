# SPDX-License-Identifier: BSD-2-Clause
# The body of the Android compile-only toolchain files: clang with the
# target and flags the NDK gives an ABI, against Debian's cross headers
# (glibc and libstdc++ of one Debian cross architecture) in place of the
# NDK's bionic and libc++, which this machine does not have. Only objects
# and static archives can be made: there is no Android libc to link with.
# The including file sets
#   VEXNAR_ANDROID_PROCESSOR  CMAKE_SYSTEM_PROCESSOR
#   VEXNAR_ANDROID_TARGET     clang's --target, with the API level
#   VEXNAR_ANDROID_FLAGS      the NDK's code generation flags for the ABI
#   VEXNAR_ANDROID_HEADERS    the Debian triplet whose headers stand in
# CMAKE_SYSTEM_NAME stays Linux: CMake's Android platform would look for an
# NDK, and the Debian headers are those of a Linux libc.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${VEXNAR_ANDROID_PROCESSOR})
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${VEXNAR_ANDROID_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${VEXNAR_ANDROID_TARGET})
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(headers /usr/${VEXNAR_ANDROID_HEADERS}/include)
file(GLOB cxx_headers LIST_DIRECTORIES true ${headers}/c++/[0-9]*)
list(SORT cxx_headers COMPARE NATURAL ORDER DESCENDING)
list(GET cxx_headers 0 cxx_headers)
# clang's own headers (arm_neon.h, stddef.h) stay; the host's go.
set(include_flags "-nostdlibinc -nostdinc++ -isystem ${cxx_headers} \
-isystem ${cxx_headers}/${VEXNAR_ANDROID_HEADERS} -isystem ${cxx_headers}/backward -isystem ${headers}")
set(CMAKE_C_FLAGS_INIT "${VEXNAR_ANDROID_FLAGS} -nostdlibinc -isystem ${headers}")
set(CMAKE_CXX_FLAGS_INIT "${VEXNAR_ANDROID_FLAGS} ${include_flags}")

set(CMAKE_FIND_ROOT_PATH /usr/${VEXNAR_ANDROID_HEADERS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
