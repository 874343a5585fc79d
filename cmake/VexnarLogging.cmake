# SPDX-License-Identifier: BSD-2-Clause
# The Android log: the system liblog on Android, Debian's android-liblog-dev
# where it is installed, else a stderr writer of our own.
if(CMAKE_SYSTEM_NAME STREQUAL "Android")
  # On a device the system log is the only log there is.
  find_library(VEXNAR_ANDROID_LOG_LIBRARY log)
  if(NOT VEXNAR_ANDROID_LOG_LIBRARY)
    message(FATAL_ERROR "vexnar: the Android log library was not found in the NDK sysroot")
  endif()
  set(VEXNAR_ANDROID_LOG_INCLUDE "")
elseif(NOT VEXNAR_LIBLOG STREQUAL "OFF")
  find_path(VEXNAR_ANDROID_LOG_INCLUDE android/log.h PATHS /usr/include/android NO_DEFAULT_PATH)
  find_library(VEXNAR_ANDROID_LOG_LIBRARY log
    PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android
    NO_DEFAULT_PATH)
endif()

if(VEXNAR_ANDROID_LOG_LIBRARY AND (CMAKE_SYSTEM_NAME STREQUAL "Android" OR VEXNAR_ANDROID_LOG_INCLUDE))
  set(VEXNAR_HAVE_LIBLOG ON)
  message(STATUS "vexnar: Android log library ${VEXNAR_ANDROID_LOG_LIBRARY}")
else()
  set(VEXNAR_HAVE_LIBLOG OFF)
  if(VEXNAR_LIBLOG STREQUAL "ON")
    message(FATAL_ERROR "vexnar: VEXNAR_LIBLOG=ON but no Android log library was found")
  endif()
  message(STATUS "vexnar: no Android log library; log lines go to stderr")
endif()

# The imported target vexnar::liblog carries the library, its header folder
# and VEXNAR_HAVE_LIBLOG to whatever links it: the library's objects, the
# shared and the static library, and the test kit's log capture.
if(VEXNAR_HAVE_LIBLOG AND NOT TARGET vexnar::liblog)
  add_library(vexnar::liblog UNKNOWN IMPORTED)
  set_target_properties(vexnar::liblog PROPERTIES
    IMPORTED_LOCATION "${VEXNAR_ANDROID_LOG_LIBRARY}"
    INTERFACE_COMPILE_DEFINITIONS VEXNAR_HAVE_LIBLOG)
  if(VEXNAR_ANDROID_LOG_INCLUDE)
    set_target_properties(vexnar::liblog PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${VEXNAR_ANDROID_LOG_INCLUDE}")
  endif()
endif()

# vexnar_link_logging(<target> PRIVATE|PUBLIC): links vexnar::liblog where
# there is one. A static library's PRIVATE link reaches its users' link line.
function(vexnar_link_logging target scope)
  if(TARGET vexnar::liblog)
    target_link_libraries(${target} ${scope} vexnar::liblog)
  endif()
endfunction()
