# SPDX-License-Identifier: BSD-2-Clause
# What a shared libvexnar needs from the system: the C library, libm and
# liblog, and nothing of the C++ runtime. Its only weak references are the
# host's debug log and the C runtime's own start-up hooks.
# With -DRUNPATH=DIR (empty: none) the library's run path must be exactly
# that: Debian's private liblog folder, which the loader needs, and no other
# entry (an empty one would be the working folder, a build-tree path would
# follow the library onto machines where that folder is anyone's).
# cmake -DREADELF=... -DNM=... -DLIB=libvexnar.so [-DRUNPATH=...] -P check_dependencies.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${READELF} -d ${LIB} OUTPUT_VARIABLE dyn RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${LIB}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^[]*\\[[^]]*\\]" needed_lines "${dyn}")
set(problems "")
set(needed "")
foreach(line IN LISTS needed_lines)
  string(REGEX REPLACE ".*\\[(.*)\\]" "\\1" lib "${line}")
  list(APPEND needed ${lib})
  if(NOT lib MATCHES "^lib(c|m|log)\\.so(\\.[0-9]+)*$")
    list(APPEND problems "needs ${lib}")
  endif()
endforeach()

if(DEFINED RUNPATH)
  set(runpath "")
  if(dyn MATCHES "\\((RUNPATH|RPATH)\\)[^[]*\\[([^]]*)\\]")
    set(runpath "${CMAKE_MATCH_2}")
  endif()
  if(NOT runpath STREQUAL RUNPATH)
    list(APPEND problems "run path is '${runpath}', not '${RUNPATH}'")
  endif()
endif()

execute_process(COMMAND ${NM} -D --undefined-only ${LIB} OUTPUT_VARIABLE undef RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REPLACE "\n" ";" undef_lines "${undef}")
set(weak_allowed host_debug_log host_log_levels
    __cxa_finalize __gmon_start__ _ITM_deregisterTMCloneTable _ITM_registerTMCloneTable)
foreach(line IN LISTS undef_lines)
  if(NOT line MATCHES "^ *([A-Za-z]) ([^ @]+)")
    continue()
  endif()
  set(kind ${CMAKE_MATCH_1})
  set(name ${CMAKE_MATCH_2})
  if(name MATCHES "^(_Z|__cxa_|__gxx_|_Unwind_)" AND NOT name STREQUAL "__cxa_finalize")
    list(APPEND problems "C++ runtime symbol ${name}")
  elseif(kind MATCHES "^[wv]$" AND NOT name IN_LIST weak_allowed)
    list(APPEND problems "unexpected weak reference ${name}")
  elseif(name MATCHES "^host_" AND NOT kind MATCHES "^[wv]$")
    list(APPEND problems "${name} must be a weak reference")
  endif()
endforeach()
foreach(name host_debug_log host_log_levels)
  if(NOT undef MATCHES " [wv] ${name}\n")
    list(APPEND problems "no weak reference to ${name}")
  endif()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${LIB}:\n  ${text}")
endif()
message(STATUS "dependencies ok: needs ${needed}; weak: host_debug_log, host_log_levels")
