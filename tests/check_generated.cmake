# SPDX-License-Identifier: BSD-2-Clause
# A generated source must be what its generator writes today, so that the
# facts a generator derives beside the data (such as the largest |r| the
# Q16 log's error bound takes) cannot drift from a hand-edited table.
#   cmake -DPYTHON=... -DSCRIPT=... -DHEADER=... -P check_generated.cmake
execute_process(COMMAND "${PYTHON}" "${SCRIPT}" OUTPUT_VARIABLE written RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${SCRIPT} failed (${rc})")
endif()
file(READ "${HEADER}" stored)
if(NOT written STREQUAL stored)
  message(FATAL_ERROR "${HEADER} is not what ${SCRIPT} writes: regenerate it (${SCRIPT} > ${HEADER})")
endif()
