# The Windows program: ostrel.exe in the build folder's root, a GUI
# program with its resources (icon, version, manifest), the web view's
# loader beside it, and what tools/windows/package.sh makes the folder,
# zip and installer from. Included from the top-level CMakeLists.txt once
# the shell's targets exist.
enable_language(RC)

set(OSTREL_VERSION_QUAD "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
set(OSTREL_VERSION_QUAD_DOTS "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
set(OSTREL_ICON ${CMAKE_SOURCE_DIR}/context/icons/icon.ico)
set(OSTREL_MANIFEST ${CMAKE_BINARY_DIR}/generated/ostrel.manifest)
configure_file(${CMAKE_CURRENT_LIST_DIR}/resources/ostrel.manifest ${OSTREL_MANIFEST} @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/resources/ostrel.rc.in ${CMAKE_BINARY_DIR}/generated/ostrel.rc @ONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/generated/ostrel.rc PROPERTIES
  OBJECT_DEPENDS "${OSTREL_ICON};${OSTREL_MANIFEST}")

target_sources(ostrel PRIVATE ${CMAKE_BINARY_DIR}/generated/ostrel.rc)
target_link_options(ostrel PRIVATE $<$<CONFIG:Release>:-s>)
if(NOT OSTREL_WEBVIEW2)
  # The program hosts its page in WebView2: without the SDK it is not made.
  set_target_properties(ostrel PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
set_target_properties(ostrel PROPERTIES
  WIN32_EXECUTABLE ON
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
if(OSTREL_WEBVIEW2)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/WebView2Loader.dll
    COMMAND ${CMAKE_COMMAND} -E copy ${OSTREL_WEBVIEW2_SDK}/x64/WebView2Loader.dll ${CMAKE_BINARY_DIR}/WebView2Loader.dll
    DEPENDS ${OSTREL_WEBVIEW2_SDK}/x64/WebView2Loader.dll)
  add_custom_target(ostrel_webview2_loader ALL DEPENDS ${CMAKE_BINARY_DIR}/WebView2Loader.dll)
  add_dependencies(ostrel ostrel_webview2_loader)
endif()

# The installer's helper that ends a running copy before its files are
# replaced or removed.
add_executable(ostrel-close ${CMAKE_CURRENT_LIST_DIR}/installer/close_running.cpp)
target_compile_definitions(ostrel-close PRIVATE UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
target_link_options(ostrel-close PRIVATE -municode)
set_target_properties(ostrel-close PROPERTIES WIN32_EXECUTABLE ON RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

# What tools/windows/package.sh reads.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/package.env CONTENT
"OSTREL_VERSION='${PROJECT_VERSION}'
OSTREL_WEBVIEW2='${OSTREL_WEBVIEW2}'
OSTREL_WEBVIEW2_SDK='${OSTREL_WEBVIEW2_SDK}'
OSTREL_DEPS_PREFIX='${OSTREL_DEPS_PREFIX}'
")
