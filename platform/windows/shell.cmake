# The Windows shell: entry and message loop, the window `main`, the tray
# icon, the single-instance marker and the services behind the bridge.
# Included from platform/windows/CMakeLists.txt.
set(win ${CMAKE_CURRENT_LIST_DIR})
target_sources(ostrel_platform PRIVATE
  ${win}/app.cpp
  ${win}/command_line.cpp
  ${win}/dpi.cpp
  ${win}/downloads.cpp
  ${win}/handover.cpp
  ${win}/icons.cpp
  ${win}/main_thread.cpp
  ${win}/services.cpp
  ${win}/single_instance.cpp
  ${win}/test_driver.cpp
  ${win}/tray.cpp
  ${win}/updater.cpp
  ${win}/utf.cpp
  ${win}/window.cpp)
# The window holds what the web view host (webview.cmake) gives it through
# create_window_content(); this library's empty stand-in is linked only
# when no host defines it.
add_library(ostrel_windows_no_content STATIC ${win}/no_content.cpp)
target_link_libraries(ostrel_windows_no_content PUBLIC ostrel_context)
target_compile_definitions(ostrel_windows_no_content PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                           _WIN32_WINNT=0x0A00)
target_link_libraries(ostrel_platform PUBLIC ostrel_bridge_core ostrel_update_core ostrel_windows_no_content
                      user32 gdi32 shell32 ole32 advapi32 winhttp uuid dwmapi shcore)

# What differs in the test build is compiled twice: once for the program
# (a library that the test build's own objects override) ...
add_library(ostrel_windows_test_hooks_off STATIC ${win}/test_hooks.cpp)
target_link_libraries(ostrel_windows_test_hooks_off PUBLIC ostrel_context nlohmann_json::nlohmann_json)
target_compile_definitions(ostrel_windows_test_hooks_off PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                           _WIN32_WINNT=0x0A00)
target_link_libraries(ostrel_platform PUBLIC ostrel_windows_test_hooks_off)

# ... and once for ostrel-testhooks.exe: the program with its test hooks
# and a window without a web view, for the tests under Wine.
add_library(ostrel_windows_test_hooks_on OBJECT ${win}/test_hooks.cpp)
target_compile_definitions(ostrel_windows_test_hooks_on PRIVATE OSTREL_TEST_HOOKS=1 UNICODE _UNICODE
                           WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
target_link_libraries(ostrel_windows_test_hooks_on PRIVATE ostrel_context nlohmann_json::nlohmann_json)
add_executable(ostrel-testhooks ${CMAKE_SOURCE_DIR}/shell/main.cpp ${win}/no_content.cpp
               $<TARGET_OBJECTS:ostrel_windows_test_hooks_on> ${CMAKE_BINARY_DIR}/generated/ostrel.rc)
target_compile_definitions(ostrel-testhooks PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
target_link_libraries(ostrel-testhooks PRIVATE ostrel_shell ostrel_platform ostrel_table Threads::Threads)
set_target_properties(ostrel-testhooks PROPERTIES WIN32_EXECUTABLE ON
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

# A tiny stand-in installer for the update tests: records its arguments.
add_executable(ostrel-test-installer ${CMAKE_SOURCE_DIR}/tests/windows/test_installer.cpp)
target_compile_definitions(ostrel-test-installer PRIVATE UNICODE _UNICODE)
set_target_properties(ostrel-test-installer PROPERTIES WIN32_EXECUTABLE ON
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

# The tests' look at other windows from inside the Windows session.
add_executable(ostrel-window-probe ${CMAKE_SOURCE_DIR}/tests/windows/window_probe.cpp
               ${CMAKE_SOURCE_DIR}/tests/windows/clipboard.cpp)
target_link_libraries(ostrel-window-probe PRIVATE shell32)
set_target_properties(ostrel-window-probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
