# SPDX-License-Identifier: BSD-2-Clause
# Read by CTest after the discovered tests of vexnar_tests: labels each test
# that scripts/native-only-tests.txt lists "native-only" and
# "native-only-<kind>", so that the emulated test presets (CMakePresets.json)
# leave out exactly what the slowed check scripts leave out, from the one
# list. The list's patterns are GoogleTest filters: * is any run of
# characters, ? one character. A parameterised test's CTest name may carry
# its parameter after "  # ".
#   VEXNAR_NATIVE_ONLY_LIST  the list's path (set by the including file)
file(STRINGS "${VEXNAR_NATIVE_ONLY_LIST}" vexnar_native_only_lines)
foreach(vexnar_line IN LISTS vexnar_native_only_lines)
  if(NOT vexnar_line MATCHES "^([a-z]+)[ \t]+([^ \t#]+)")
    continue()
  endif()
  set(vexnar_kind "${CMAKE_MATCH_1}")
  string(REPLACE "." "\\." vexnar_re "${CMAKE_MATCH_2}")
  string(REPLACE "*" ".*" vexnar_re "${vexnar_re}")
  string(REPLACE "?" "." vexnar_re "${vexnar_re}")
  foreach(vexnar_test IN LISTS vexnar_tests_TESTS)
    if(vexnar_test MATCHES "^${vexnar_re}(  # .*)?$")
      set_tests_properties("${vexnar_test}" PROPERTIES LABELS "native-only;native-only-${vexnar_kind}")
    endif()
  endforeach()
endforeach()
