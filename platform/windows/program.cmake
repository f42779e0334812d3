# The Windows program: ostrel.exe in the build folder's root, a GUI
# program, with the web view's loader beside it. Included from the
# top-level CMakeLists.txt once the shell's targets exist.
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
