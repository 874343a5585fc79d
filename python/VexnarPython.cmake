# SPDX-License-Identifier: BSD-2-Clause
# Install component "python": the vexnar package into the prefix's Python folder
# (VEXNAR_PYTHON_DIR, default lib/python3/dist-packages, where Debian's python3 looks under /usr),
# with a note of where the installed library lies relative to it, so that the package finds the
# library installed with it wherever the prefix is moved.
set(VEXNAR_PYTHON_DIR "lib/python3/dist-packages" CACHE STRING
    "Folder under the install prefix for the Python package (component python)")

if(NOT VEXNAR_BUILD_STATIC)
  set(vexnar_py_dest "${VEXNAR_PYTHON_DIR}/vexnar")
  set(vexnar_lib_file "libvexnar.so.${PROJECT_VERSION_MAJOR}")
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${VEXNAR_PYTHON_DIR}")
    # One of them fixed: the path from the package to the library is only known at install time.
    set(vexnar_lib_abs "${CMAKE_INSTALL_LIBDIR}")
    if(NOT IS_ABSOLUTE "${vexnar_lib_abs}")
      set(vexnar_lib_abs "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}")
    endif()
    set(vexnar_py_abs "${VEXNAR_PYTHON_DIR}/vexnar")
    if(NOT IS_ABSOLUTE "${vexnar_py_abs}")
      set(vexnar_py_abs "\${CMAKE_INSTALL_PREFIX}/${vexnar_py_abs}")
    endif()
    install(CODE "
      file(RELATIVE_PATH vexnar_rel \"${vexnar_py_abs}\" \"${vexnar_lib_abs}/${vexnar_lib_file}\")
      file(WRITE \"${PROJECT_BINARY_DIR}/python/_installed.py\"
        \"# Written by cmake --install: the installed libvexnar, relative to this folder.\\nLIBRARY = \\\"\${vexnar_rel}\\\"\\n\")"
      COMPONENT python)
  else()
    file(RELATIVE_PATH vexnar_rel "/prefix/${vexnar_py_dest}" "/prefix/${CMAKE_INSTALL_LIBDIR}/${vexnar_lib_file}")
    file(WRITE "${PROJECT_BINARY_DIR}/python/_installed.py"
      "# Written by cmake --install: the installed libvexnar, relative to this folder.\nLIBRARY = \"${vexnar_rel}\"\n")
  endif()
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/vexnar/ DESTINATION ${vexnar_py_dest} COMPONENT python
    FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
  install(FILES ${PROJECT_BINARY_DIR}/python/_installed.py DESTINATION ${vexnar_py_dest} COMPONENT python)
  # The package loads the library the runtime component installs.
  install(TARGETS vexnar LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT python NAMELINK_SKIP)
endif()
