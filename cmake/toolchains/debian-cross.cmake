# SPDX-License-Identifier: BSD-2-Clause
# The body every Debian cross toolchain file shares. The including file sets
#   VEXNAR_CROSS_TRIPLET    the GNU triplet, e.g. aarch64-linux-gnu
#   VEXNAR_CROSS_PROCESSOR  CMAKE_SYSTEM_PROCESSOR
#   VEXNAR_CROSS_QEMU       the qemu-user emulator that runs target programs
# and, for a clang build (the *-clang.cmake files), VEXNAR_CROSS_CLANG: clang
# and lld for that triplet, with Debian's cross libraries and GCC's runtime
# from the same packages as the GCC build.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${VEXNAR_CROSS_PROCESSOR})
set(CMAKE_LIBRARY_ARCHITECTURE ${VEXNAR_CROSS_TRIPLET})

if(VEXNAR_CROSS_CLANG)
  set(CMAKE_C_COMPILER clang)
  set(CMAKE_CXX_COMPILER clang++)
  set(CMAKE_C_COMPILER_TARGET ${VEXNAR_CROSS_TRIPLET})
  set(CMAKE_CXX_COMPILER_TARGET ${VEXNAR_CROSS_TRIPLET})
  foreach(kind EXE SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS_INIT -fuse-ld=lld)
  endforeach()
else()
  set(CMAKE_C_COMPILER ${VEXNAR_CROSS_TRIPLET}-gcc)
  set(CMAKE_CXX_COMPILER ${VEXNAR_CROSS_TRIPLET}-g++)
endif()

# Target headers and libraries only; programs (code generators) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${VEXNAR_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest and gtest_discover_tests run target programs through this.
set(CMAKE_CROSSCOMPILING_EMULATOR ${VEXNAR_CROSS_QEMU} -L /usr/${VEXNAR_CROSS_TRIPLET})
