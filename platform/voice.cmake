# The native voice transport is optional: it is built when GStreamer's
# WebRTC development files are found (tools/install-deps.sh installs them).
include_guard(GLOBAL)
find_package(PkgConfig REQUIRED)
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  # The Windows page speaks WebRTC itself.
  set(OSTREL_VOICE OFF)
  return()
endif()
pkg_check_modules(GSTVOICE QUIET IMPORTED_TARGET gstreamer-1.0>=1.20 gstreamer-webrtc-1.0 gstreamer-sdp-1.0)
if(GSTVOICE_FOUND)
  set(OSTREL_VOICE ON)
else()
  set(OSTREL_VOICE OFF)
  message(STATUS "GStreamer WebRTC not found: the program is built without its voice transport")
endif()
