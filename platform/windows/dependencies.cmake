# The libraries of the Windows build, included from the top-level
# CMakeLists.txt in place of the Linux machine's pkg-config modules:
# - libsodium and Brotli, built for Windows from Debian's source packages by
#   tools/windows/deps.sh into OSTREL_DEPS_PREFIX, under the target names the
#   shared code links (PkgConfig::SODIUM, PkgConfig::BROTLI);
# - nlohmann-json, the header of Debian's package;
# - the WebView2 SDK (header and loader) from OSTREL_WEBVIEW2_SDK;
# - the embedded-table generator, built for the build machine.
include(ExternalProject)

set(OSTREL_DEPS_PREFIX "${CMAKE_BINARY_DIR}/deps/prefix" CACHE PATH
    "Where tools/windows/deps.sh installed libsodium and Brotli for Windows")
foreach(lib sodium brotlienc brotlidec brotlicommon)
  if(NOT EXISTS "${OSTREL_DEPS_PREFIX}/lib/lib${lib}.a")
    message(FATAL_ERROR "${OSTREL_DEPS_PREFIX}/lib/lib${lib}.a is missing: run tools/build-windows.sh")
  endif()
endforeach()

add_library(PkgConfig::SODIUM STATIC IMPORTED)
set_target_properties(PkgConfig::SODIUM PROPERTIES
  IMPORTED_LOCATION "${OSTREL_DEPS_PREFIX}/lib/libsodium.a"
  INTERFACE_INCLUDE_DIRECTORIES "${OSTREL_DEPS_PREFIX}/include"
  INTERFACE_COMPILE_DEFINITIONS "SODIUM_STATIC=1"
  INTERFACE_LINK_LIBRARIES "advapi32")

add_library(ostrel_brotlicommon STATIC IMPORTED)
set_target_properties(ostrel_brotlicommon PROPERTIES IMPORTED_LOCATION "${OSTREL_DEPS_PREFIX}/lib/libbrotlicommon.a")
add_library(PkgConfig::BROTLI INTERFACE IMPORTED)
set_target_properties(PkgConfig::BROTLI PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${OSTREL_DEPS_PREFIX}/include"
  INTERFACE_LINK_LIBRARIES
    "${OSTREL_DEPS_PREFIX}/lib/libbrotlienc.a;${OSTREL_DEPS_PREFIX}/lib/libbrotlidec.a;ostrel_brotlicommon")

# nlohmann-json is one header tree; it is copied out of /usr/include so that
# the cross compiler never sees the Linux machine's other headers.
find_path(OSTREL_NLOHMANN_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT OSTREL_NLOHMANN_INCLUDE)
  message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev")
endif()
file(COPY "${OSTREL_NLOHMANN_INCLUDE}/nlohmann" DESTINATION "${CMAKE_BINARY_DIR}/deps/json-include")
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_BINARY_DIR}/deps/json-include")

# The WebView2 SDK: never copied into the repository. Its files are checked
# against the SDK's SHA256SUMS before use.
if(DEFINED ENV{OSTREL_WEBVIEW2_SDK} AND NOT "$ENV{OSTREL_WEBVIEW2_SDK}" STREQUAL "")
  set(default_sdk "$ENV{OSTREL_WEBVIEW2_SDK}")
else()
  get_filename_component(default_sdk "${CMAKE_SOURCE_DIR}/../shared/vendor/webview2-1.0.3351.48" ABSOLUTE)
endif()
set(OSTREL_WEBVIEW2_SDK "${default_sdk}" CACHE PATH "The WebView2 SDK folder (include/, x64/, SHA256SUMS)")
set(OSTREL_WEBVIEW2 OFF)
if(EXISTS "${OSTREL_WEBVIEW2_SDK}/SHA256SUMS")
  execute_process(COMMAND sha256sum --check --quiet --strict SHA256SUMS
                  WORKING_DIRECTORY "${OSTREL_WEBVIEW2_SDK}" RESULT_VARIABLE sums_failed
                  OUTPUT_VARIABLE sums_out ERROR_VARIABLE sums_out)
  if(sums_failed)
    message(FATAL_ERROR "The WebView2 SDK in ${OSTREL_WEBVIEW2_SDK} does not match its SHA256SUMS:\n${sums_out}")
  endif()
  set(OSTREL_WEBVIEW2 ON)
  add_library(ostrel_webview2_sdk SHARED IMPORTED)
  set_target_properties(ostrel_webview2_sdk PROPERTIES
    IMPORTED_LOCATION "${OSTREL_WEBVIEW2_SDK}/x64/WebView2Loader.dll"
    IMPORTED_IMPLIB "${OSTREL_WEBVIEW2_SDK}/x64/WebView2Loader.dll.lib"
    INTERFACE_INCLUDE_DIRECTORIES "${OSTREL_WEBVIEW2_SDK}/include")
else()
  # tools/build-windows.sh says so in one line.
  message(STATUS "No WebView2 SDK in ${OSTREL_WEBVIEW2_SDK}: ostrel.exe is not built")
endif()

# The table generator runs here, on the build machine.
ExternalProject_Add(ostrel_embed_host
  SOURCE_DIR "${CMAKE_SOURCE_DIR}/tools/embed"
  BINARY_DIR "${CMAKE_BINARY_DIR}/host-tools"
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  LOG_CONFIGURE ON
  LOG_BUILD ON
  LOG_OUTPUT_ON_FAILURE ON
  BUILD_BYPRODUCTS "${CMAKE_BINARY_DIR}/host-tools/ostrel-embed")
set(OSTREL_EMBED_TOOL "${CMAKE_BINARY_DIR}/host-tools/ostrel-embed")
# The tool's file too: a new generator makes the tables again.
set(OSTREL_EMBED_DEPENDS ostrel_embed_host "${OSTREL_EMBED_TOOL}")
