# The WebView2 host's tests under Wine: a stand-in runtime made from the
# SDK's own declarations, loaded by the real WebView2Loader.dll from
# WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, and a test program holding the host
# (tests/windows/webview.test.mjs drives both). Included from
# tests/windows/CMakeLists.txt.
if(NOT OSTREL_WEBVIEW2 OR NOT TARGET ostrel_webview)
  return()
endif()

# The runtime folder the loader expects: <folder>\EBWebView\x64\EmbeddedBrowserWebView.dll,
# with a version resource. A second one claims a runtime too old for the host.
foreach(variant current old)
  set(target ostrel_webview2_standin_${variant})
  set(version_rc standin.rc)
  if(variant STREQUAL "old")
    set(version_rc standin_old.rc)
  endif()
  add_library(${target} SHARED ${CMAKE_CURRENT_LIST_DIR}/webview2_standin/standin.cpp
              ${CMAKE_CURRENT_LIST_DIR}/webview2_standin/${version_rc})
  target_link_libraries(${target} PRIVATE ostrel_webview2_iids ole32 shlwapi uuid)
  target_link_options(${target} PRIVATE -static)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME EmbeddedBrowserWebView
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/webview2-standin-${variant}/EBWebView/x64
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/webview2-standin-${variant}/lib)
endforeach()

# The test program, and the same around the page of a next build (its
# app.js changed), to start one after the other on the same user data.
set(next_page ${CMAKE_BINARY_DIR}/tests/page-next)
ostrel_next_page(${next_page} ${OSTREL_PAGE_DIR})
ostrel_embed_table(${CMAKE_BINARY_DIR}/generated/embedded_files_next.cpp ${next_page})
add_library(ostrel_table_next STATIC ${CMAKE_BINARY_DIR}/generated/embedded_files_next.cpp)
target_link_libraries(ostrel_table_next PUBLIC ostrel_context)
foreach(variant "" "-next")
  set(target ostrel-webview-test${variant})
  add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/webview_host_driver.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/webview_host_driver.rc)
  target_compile_definitions(${target} PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
  string(REPLACE "-" "_" table "ostrel_table${variant}")
  target_link_libraries(${target} PRIVATE ostrel_webview ${table} ostrel_allowlist ostrel_download_name)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_dependencies(${target} ostrel_webview2_standin_current ostrel_webview2_standin_old)
endforeach()
# The loader beside the test program.
add_custom_command(TARGET ostrel-webview-test POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OSTREL_WEBVIEW2_SDK}/x64/WebView2Loader.dll
          ${CMAKE_BINARY_DIR}/tests/WebView2Loader.dll)

# The relaying runtime: the same loader finds it the same way, and it runs
# the page in Chromium through the relay of tests/windows/relay/.
add_library(ostrel_webview2_relay SHARED ${CMAKE_CURRENT_LIST_DIR}/webview2_relay/relay.cpp
            ${CMAKE_CURRENT_LIST_DIR}/webview2_relay/link.cpp ${CMAKE_CURRENT_LIST_DIR}/webview2_relay/shown.cpp
            ${CMAKE_CURRENT_LIST_DIR}/webview2_relay/desktop.cpp ${CMAKE_CURRENT_LIST_DIR}/clipboard.cpp
            ${CMAKE_CURRENT_LIST_DIR}/webview2_standin/standin.rc)
target_compile_definitions(ostrel_webview2_relay PRIVATE UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00)
target_link_libraries(ostrel_webview2_relay PRIVATE ostrel_webview2_iids nlohmann_json::nlohmann_json ole32 shell32
                      shlwapi uuid windowscodecs ws2_32)
target_link_options(ostrel_webview2_relay PRIVATE -static)
set_target_properties(ostrel_webview2_relay PROPERTIES PREFIX "" OUTPUT_NAME EmbeddedBrowserWebView
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/webview2-relay/EBWebView/x64
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/webview2-relay/lib)
add_dependencies(ostrel-webview-test ostrel_webview2_relay)
