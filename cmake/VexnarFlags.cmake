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

function(vexnar_apply_flags target)
  target_compile_options(${target} PRIVATE ${VEXNAR_EXACT_FP_FLAGS} ${VEXNAR_WARNING_FLAGS})
  if(VEXNAR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Tests and tools: the same arithmetic, a lighter set of warnings.
function(vexnar_apply_tool_flags target)
  target_compile_options(${target} PRIVATE ${VEXNAR_EXACT_FP_FLAGS} -Wall -Wextra)
  if(VEXNAR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
