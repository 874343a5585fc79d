# SPDX-License-Identifier: BSD-2-Clause
# Installation: the library, its header, a CMake package (vexnar::vexnar), a
# pkg-config file and the workbench; plus the packaging checks for CTest.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The version lives in project(); the header's version word, which
# vexnar_get_version reports, must encode the same major and minor number.
file(STRINGS ${PROJECT_SOURCE_DIR}/include/vexnar.h vexnar_word_line
     REGEX "^#define VEXNAR_VERSION_WORD ")
if(NOT vexnar_word_line MATCHES "VEXNAR_VERSION_WORD 0x([0-9a-fA-F]+)u?")
  message(FATAL_ERROR "vexnar: no VEXNAR_VERSION_WORD in include/vexnar.h")
endif()
math(EXPR vexnar_expected_word "(${PROJECT_VERSION_MAJOR} << 16) | ${PROJECT_VERSION_MINOR}"
     OUTPUT_FORMAT HEXADECIMAL)
math(EXPR vexnar_header_word "0x${CMAKE_MATCH_1}" OUTPUT_FORMAT HEXADECIMAL)
if(NOT vexnar_header_word EQUAL vexnar_expected_word)
  message(FATAL_ERROR "vexnar: project version ${PROJECT_VERSION} needs VEXNAR_VERSION_WORD "
                      "${vexnar_expected_word} in include/vexnar.h, which says ${vexnar_header_word}")
endif()

# vexnar_version_string reports the header's VEXNAR_VERSION_STRING, a literal
# for the same reason: it must be the project version, patch number included.
file(STRINGS ${PROJECT_SOURCE_DIR}/include/vexnar.h vexnar_string_line
     REGEX "^#define VEXNAR_VERSION_STRING ")
if(NOT vexnar_string_line MATCHES "VEXNAR_VERSION_STRING \"([^\"]*)\"")
  message(FATAL_ERROR "vexnar: no VEXNAR_VERSION_STRING in include/vexnar.h")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "vexnar: project version ${PROJECT_VERSION} needs VEXNAR_VERSION_STRING "
                      "\"${PROJECT_VERSION}\" in include/vexnar.h, which says \"${CMAKE_MATCH_1}\"")
endif()

set(VEXNAR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vexnar)

install(TARGETS vexnar EXPORT vexnarTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT devel
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT devel
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/include/vexnar.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT devel)
# Debian's liblog sits in a private directory that the loader does not search:
# that directory, and nothing else, is the library's run path (docs/packaging.md).
# The build tree's copy gets the same one: CMake would otherwise pad the build
# run path with an empty entry, which the loader reads as the working folder,
# for install to rewrite.
set_target_properties(vexnar PROPERTIES INSTALL_RPATH_USE_LINK_PATH ON BUILD_WITH_INSTALL_RPATH ON)

install(EXPORT vexnarTargets NAMESPACE vexnar::
  DESTINATION ${VEXNAR_CMAKE_DIR} COMPONENT devel)
set(VEXNAR_CONFIG_LIBLOG "")
if(VEXNAR_BUILD_STATIC AND VEXNAR_HAVE_LIBLOG)
  set(VEXNAR_CONFIG_LIBLOG "${VEXNAR_ANDROID_LOG_LIBRARY}")
endif()
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/vexnarConfig.cmake.in
  ${PROJECT_BINARY_DIR}/vexnarConfig.cmake
  INSTALL_DESTINATION ${VEXNAR_CMAKE_DIR})
# A new major number is a new SONAME: only the same major is compatible.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vexnarConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vexnarConfig.cmake ${PROJECT_BINARY_DIR}/vexnarConfigVersion.cmake
  DESTINATION ${VEXNAR_CMAKE_DIR} COMPONENT devel)

# pkg-config. The shared library records its own dependencies; an archive
# passes them on, together with the macro its users must define.
set(VEXNAR_PC_CFLAGS "")
set(VEXNAR_PC_LIBS "-L\${libdir} -lvexnar")
if(VEXNAR_BUILD_STATIC)
  set(VEXNAR_PC_CFLAGS " -DVEXNAR_STATIC")
  if(VEXNAR_HAVE_LIBLOG)
    if(ANDROID OR CMAKE_SYSTEM_NAME STREQUAL "Android")
      string(APPEND VEXNAR_PC_LIBS " -llog")
    else()
      get_filename_component(vexnar_log_dir ${VEXNAR_ANDROID_LOG_LIBRARY} DIRECTORY)
      string(APPEND VEXNAR_PC_LIBS " -L${vexnar_log_dir} -Wl,-rpath,${vexnar_log_dir} -llog")
    endif()
  endif()
  string(APPEND VEXNAR_PC_LIBS " -lm")
endif()
# The prefix is where the file itself lies, so the installed tree works
# wherever it is put (cmake --install --prefix, DESTDIR, a moved folder).
# Only an absolute libdir pins it to the configured prefix.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(VEXNAR_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH vexnar_pc_up "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" vexnar_pc_up "${vexnar_pc_up}")
  set(VEXNAR_PC_PREFIX "\${pcfiledir}/${vexnar_pc_up}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(VEXNAR_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  set(VEXNAR_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(VEXNAR_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(VEXNAR_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/vexnar.pc.in ${PROJECT_BINARY_DIR}/vexnar.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vexnar.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT devel)

# The workbench, when the tools are built.
if(TARGET vexnar-workbench)
  # It may reach libvexnar.so through other targets: let it find the copy
  # installed beside it, wherever the prefix is.
  if(NOT VEXNAR_BUILD_STATIC)
    set_target_properties(vexnar-workbench PROPERTIES
      INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  endif()
  set_target_properties(vexnar-workbench PROPERTIES INSTALL_RPATH_USE_LINK_PATH ON)
  install(TARGETS vexnar-workbench RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()

if(BUILD_TESTING)
  set(vexnar_pkg_tests ${PROJECT_SOURCE_DIR}/tests/packaging)

  # Android.bp must build the same sources with the same arithmetic flags.
  string(REPLACE ";" "|" vexnar_sources_arg "${VEXNAR_SOURCES}")
  string(REPLACE ";" "|" vexnar_fp_flags_arg "${VEXNAR_EXACT_FP_FLAGS}")
  add_test(NAME packaging_android_bp
    COMMAND ${CMAKE_COMMAND} -DBP=${PROJECT_SOURCE_DIR}/Android.bp
            "-DSOURCES=${vexnar_sources_arg}" "-DFP_FLAGS=${vexnar_fp_flags_arg}"
            -P ${vexnar_pkg_tests}/check_android_bp.cmake)

  # The records keep their layout with 32-bit and 64-bit pointers.
  add_test(NAME packaging_record_layout
    COMMAND bash ${vexnar_pkg_tests}/check-layout.sh ${PROJECT_SOURCE_DIR}/include)
  set_tests_properties(packaging_record_layout PROPERTIES SKIP_RETURN_CODE 77)

  if(NOT VEXNAR_BUILD_STATIC)
    # What the shared library needs from the system.
    # Its run path: the liblog folder where liblog comes from a folder of its own, else none.
    set(vexnar_runpath "")
    if(VEXNAR_HAVE_LIBLOG AND NOT (ANDROID OR CMAKE_SYSTEM_NAME STREQUAL "Android"))
      get_filename_component(vexnar_runpath ${VEXNAR_ANDROID_LOG_LIBRARY} DIRECTORY)
    endif()
    add_test(NAME packaging_library_dependencies
      COMMAND ${CMAKE_COMMAND} -DREADELF=${CMAKE_READELF} -DNM=${CMAKE_NM}
              -DLIB=$<TARGET_FILE:vexnar> "-DRUNPATH=${vexnar_runpath}"
              -P ${vexnar_pkg_tests}/check_dependencies.cmake)
  endif()
endif()

# The Python package (component python).
if(EXISTS ${PROJECT_SOURCE_DIR}/python/VexnarPython.cmake)
  include(${PROJECT_SOURCE_DIR}/python/VexnarPython.cmake)
endif()
