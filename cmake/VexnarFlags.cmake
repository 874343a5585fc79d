# SPDX-License-Identifier: BSD-2-Clause
# Results are defined bit for bit: every product and sum rounds on its own.
# These options sit on the targets, after any CMAKE_<LANG>_FLAGS a user
# passes, so that -O3 -march=native or even a fast-math flag cannot turn on
# contraction or reassociation in our code.
set(VEXNAR_EXACT_FP_FLAGS
  -ffp-contract=off
  -fno-fast-math
  -fno-associative-math
  -fno-reciprocal-math
  -fno-finite-math-only
  -fsigned-zeros
  -ftrapping-math
  -fno-unsafe-math-optimizations)

set(VEXNAR_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wdouble-promotion -Wcast-align -Wnull-dereference -Wimplicit-fallthrough)

# clang on ARM accepts -ftrapping-math but warns on every source that it
# cannot honour it; the flag still keeps it from assuming the status flags
# unobserved, which the guarded NEON transforms read (Android.bp does the same).
set(VEXNAR_QUIET_FLAGS "")
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(arm|aarch64)")
  set(VEXNAR_QUIET_FLAGS -Wno-unsupported-floating-point-opt)
endif()

function(vexnar_apply_flags target)
  target_compile_options(${target} PRIVATE ${VEXNAR_EXACT_FP_FLAGS} ${VEXNAR_WARNING_FLAGS} ${VEXNAR_QUIET_FLAGS})
  if(VEXNAR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Tests and tools: the same arithmetic, a lighter set of warnings.
function(vexnar_apply_tool_flags target)
  target_compile_options(${target} PRIVATE ${VEXNAR_EXACT_FP_FLAGS} -Wall -Wextra ${VEXNAR_QUIET_FLAGS})
  if(VEXNAR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# 32-bit ARM with NEON: NEON arithmetic flushes subnormal operands and
# results to zero, so no float arithmetic of the portable kernels may run on
# it. clang lowers the four-lane float vectors to NEON; GCC keeps their
# arithmetic in VFP but converts between float and integer vectors in NEON.
# So, whatever the compiler, every library source except the guarded NEON
# transforms (neon_sources, which prove that nothing was flushed) is
# compiled for the same floating-point unit less its NEON part, and told
# that the build's other sources have NEON (VEXNAR_ARM32_NEON_BUILD), so
# that the one dispatch point still offers them.
# scripts/check-neon-float.sh reads the objects and proves the result.
include(CheckCXXSourceCompiles)
function(vexnar_keep_float_off_neon sources neon_sources)
  check_cxx_source_compiles("
    #if !defined(__arm__) || !defined(__ARM_NEON)
    #error not 32-bit ARM with NEON
    #endif
    int main() { return 0; }" VEXNAR_ARM32_HAS_NEON)
  if(NOT VEXNAR_ARM32_HAS_NEON)
    return()
  endif()
  # The unit without NEON: VFP of the same generation, 32 double registers.
  check_cxx_source_compiles("
    #if __ARM_ARCH < 8
    #error before ARMv8
    #endif
    int main() { return 0; }" VEXNAR_ARM32_V8_FP)
  check_cxx_source_compiles("
    #ifndef __ARM_FEATURE_FMA
    #error no VFPv4
    #endif
    int main() { return 0; }" VEXNAR_ARM32_VFPV4)
  if(VEXNAR_ARM32_V8_FP)
    set(fpu fp-armv8)
  elseif(VEXNAR_ARM32_VFPV4)
    set(fpu vfpv4)
  else()
    set(fpu vfpv3)
  endif()
  set(portable ${sources})
  list(REMOVE_ITEM portable ${neon_sources})
  set_source_files_properties(${portable} PROPERTIES
    COMPILE_OPTIONS -mfpu=${fpu}
    COMPILE_DEFINITIONS VEXNAR_ARM32_NEON_BUILD)
  message(STATUS "vexnar: 32-bit ARM, NEON only in ${neon_sources}; the rest with -mfpu=${fpu}")
endfunction()
