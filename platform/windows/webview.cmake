# The web view host of the Windows program: WebView2 through the SDK's
# loader (platform/windows/dependencies.cmake finds the SDK and makes
# ostrel_webview2_sdk). Included from platform/windows/CMakeLists.txt.
if(NOT OSTREL_WEBVIEW2)
  return()
endif()

# The SDK's header names "EventToken.h", which mingw-w64 spells
# "eventtoken.h".
set(OSTREL_WEBVIEW2_COMPAT ${CMAKE_BINARY_DIR}/generated/webview2-compat)
file(MAKE_DIRECTORY ${OSTREL_WEBVIEW2_COMPAT})
file(CONFIGURE OUTPUT ${OSTREL_WEBVIEW2_COMPAT}/EventToken.h CONTENT "#include <eventtoken.h>\n")

# The interface ids that the header only declares, defined from its own
# uuids.
set(OSTREL_WEBVIEW2_IIDS ${CMAKE_BINARY_DIR}/generated/webview2_iids.cpp)
add_custom_command(
  OUTPUT ${OSTREL_WEBVIEW2_IIDS}
  COMMAND ${CMAKE_COMMAND} -DHEADER=${OSTREL_WEBVIEW2_SDK}/include/WebView2.h -DOUT=${OSTREL_WEBVIEW2_IIDS}
          -P ${CMAKE_CURRENT_LIST_DIR}/webview2_iids.cmake
  DEPENDS ${OSTREL_WEBVIEW2_SDK}/include/WebView2.h ${CMAKE_CURRENT_LIST_DIR}/webview2_iids.cmake
  COMMENT "Interface ids of WebView2.h")
add_library(ostrel_webview2_iids STATIC ${OSTREL_WEBVIEW2_IIDS})
target_include_directories(ostrel_webview2_iids SYSTEM PUBLIC ${OSTREL_WEBVIEW2_COMPAT}
                           ${OSTREL_WEBVIEW2_SDK}/include)

# The runtime version the SDK's own environment options name by default
# (its WebView2EnvironmentOptions.h, which needs WRL's implementation
# headers that mingw-w64 lacks).
file(STRINGS ${OSTREL_WEBVIEW2_SDK}/include/WebView2EnvironmentOptions.h OSTREL_WEBVIEW2_TARGET
     REGEX "^#define CORE_WEBVIEW_TARGET_PRODUCT_VERSION L\"[0-9.]+\"")
string(REGEX MATCH "[0-9][0-9.]*" OSTREL_WEBVIEW2_TARGET "${OSTREL_WEBVIEW2_TARGET}")
if(NOT OSTREL_WEBVIEW2_TARGET)
  message(FATAL_ERROR "no CORE_WEBVIEW_TARGET_PRODUCT_VERSION in the WebView2 SDK's WebView2EnvironmentOptions.h")
endif()

add_library(ostrel_webview STATIC ${CMAKE_CURRENT_LIST_DIR}/webview_host.cpp ${CMAKE_CURRENT_LIST_DIR}/webview_options.cpp
            ${CMAKE_CURRENT_LIST_DIR}/page_background.cpp ${CMAKE_CURRENT_LIST_DIR}/utf.cpp)
target_compile_definitions(ostrel_webview PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00
                           OSTREL_WEBVIEW2_TARGET_VERSION=L"${OSTREL_WEBVIEW2_TARGET}")
target_link_libraries(ostrel_webview PUBLIC ostrel_webview2_iids ostrel_webview2_sdk ostrel_context ostrel_allowlist
                      ostrel_bridge_core ostrel_page_background ole32 shlwapi uuid)
# The window's content in the program (in place of the empty stand-in of
# shell.cmake).
target_sources(ostrel_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/webview_content.cpp)
target_link_libraries(ostrel_platform PUBLIC ostrel_webview)

# The program with its test hooks and its web view, for the whole-program
# tests under Wine (tests/windows/program/): a local update server and key,
# and a log of the bridge's calls. The web view's loader beside it.
add_executable(ostrel-client-testhooks ${CMAKE_SOURCE_DIR}/shell/main.cpp
               $<TARGET_OBJECTS:ostrel_windows_test_hooks_on> ${CMAKE_BINARY_DIR}/generated/ostrel.rc)
target_link_libraries(ostrel-client-testhooks PRIVATE ostrel_shell ostrel_platform ostrel_table Threads::Threads)
set_target_properties(ostrel-client-testhooks PROPERTIES WIN32_EXECUTABLE ON
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_custom_command(TARGET ostrel-client-testhooks POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OSTREL_WEBVIEW2_SDK}/x64/WebView2Loader.dll
          ${CMAKE_BINARY_DIR}/tests/WebView2Loader.dll)
