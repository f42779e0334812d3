# The native command bridge, the allow-list and the desktop services behind
# it. Included from the top-level CMakeLists.txt after the shell's targets.

get_filename_component(OSTREL_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
find_package(PkgConfig REQUIRED)
if(NOT TARGET PkgConfig::SODIUM)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
endif()
if(NOT TARGET nlohmann_json::nlohmann_json)
  find_package(nlohmann_json 3 REQUIRED)
endif()
if(NOT OSTREL_WINDOWS)
  find_package(CURL REQUIRED)
endif()

# Pure pieces: no desktop headers.
add_library(ostrel_allowlist STATIC ${OSTREL_ROOT}/context/allowlist.cpp)
target_include_directories(ostrel_allowlist PUBLIC ${OSTREL_ROOT})

add_library(ostrel_update_core STATIC
  ${OSTREL_ROOT}/platform/semver.cpp
  ${OSTREL_ROOT}/platform/minisign.cpp
  ${OSTREL_ROOT}/platform/update_manifest.cpp
  ${OSTREL_ROOT}/platform/update_flow.cpp)
if(NOT OSTREL_WINDOWS)
  target_sources(ostrel_update_core PRIVATE ${OSTREL_ROOT}/platform/linux/autostart_entry.cpp)
endif()
target_include_directories(ostrel_update_core PUBLIC ${OSTREL_ROOT})
target_link_libraries(ostrel_update_core PUBLIC PkgConfig::SODIUM nlohmann_json::nlohmann_json)

if(OSTREL_WINDOWS)
  # The Windows page has WebRTC of its own: no voice transport, no voice
  # commands in the bridge or the allow-list.
  target_compile_definitions(ostrel_allowlist PUBLIC OSTREL_WITHOUT_VOICE_TRANSPORT=1)
  add_library(ostrel_bridge_core STATIC ${OSTREL_ROOT}/platform/bridge/native_bridge.cpp
              ${OSTREL_ROOT}/platform/bridge/web_message.cpp ${OSTREL_ROOT}/platform/background.cpp)
  target_link_libraries(ostrel_bridge_core PUBLIC ostrel_allowlist PkgConfig::SODIUM
                        nlohmann_json::nlohmann_json Threads::Threads)
else()
# The pure parts of the voice transport: ICE servers, signal checks and
# the link's negotiation state.
add_library(ostrel_voice_core STATIC
  ${OSTREL_ROOT}/platform/voice/ice_servers.cpp
  ${OSTREL_ROOT}/platform/voice/signal_check.cpp
  ${OSTREL_ROOT}/platform/voice/link_state.cpp)
target_include_directories(ostrel_voice_core PUBLIC ${OSTREL_ROOT})
target_link_libraries(ostrel_voice_core PUBLIC nlohmann_json::nlohmann_json)

# The native bridge shared by every desktop (platform/bridge/).
add_library(ostrel_bridge_core STATIC ${OSTREL_ROOT}/platform/bridge/native_bridge.cpp
            ${OSTREL_ROOT}/platform/bridge/web_message.cpp
            ${OSTREL_ROOT}/platform/bridge/voice_commands.cpp ${OSTREL_ROOT}/platform/background.cpp)
target_link_libraries(ostrel_bridge_core PUBLIC ostrel_allowlist ostrel_voice_core PkgConfig::SODIUM
                      nlohmann_json::nlohmann_json Threads::Threads)
endif()

# The Linux voice transport over GStreamer, when its development files are
# there (platform/voice.cmake).
include(${OSTREL_ROOT}/platform/voice.cmake)
if(OSTREL_VOICE)
  add_library(ostrel_voice_gst STATIC ${OSTREL_ROOT}/platform/linux/voice_gst.cpp)
  target_link_libraries(ostrel_voice_gst PUBLIC ostrel_voice_core PkgConfig::GSTVOICE)
  # The voice end-to-end test's driver: two links in one process.
  add_executable(ostrel-voice-loop ${OSTREL_ROOT}/tests/voice/voice_loop.cpp)
  target_link_libraries(ostrel-voice-loop PRIVATE ostrel_voice_gst)
  set_target_properties(ostrel-voice-loop PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endif()

if(TARGET ostrel_platform AND NOT OSTREL_WINDOWS)
  # The Linux services, linked into the shell's backend.
  target_sources(ostrel_platform PRIVATE
    ${OSTREL_ROOT}/platform/linux/services.cpp
    ${OSTREL_ROOT}/platform/linux/updater.cpp)
  # What differs in the test build is compiled twice: once for the program
  # (a library that the test build's own objects override) ...
  add_library(ostrel_test_hooks_off STATIC ${OSTREL_ROOT}/platform/linux/test_hooks.cpp)
  target_link_libraries(ostrel_test_hooks_off PUBLIC ostrel_context)
  # libcurl is opened by the updater when it first runs, not at start.
  target_include_directories(ostrel_platform PRIVATE ${CURL_INCLUDE_DIRS})
  target_link_libraries(ostrel_platform PUBLIC ostrel_bridge_core ostrel_update_core ${CMAKE_DL_LIBS}
                        ostrel_test_hooks_off)
  if(OSTREL_VOICE)
    target_link_libraries(ostrel_platform PUBLIC ostrel_voice_gst)
    target_compile_definitions(ostrel_platform PRIVATE OSTREL_HAVE_VOICE=1)
  endif()

  # ... and once for ostrel-testhooks, the program built with its test
  # hooks and a test page in place of the client page. Tests only.
  if(TARGET ostrel AND TARGET ostrel-embed)
    add_library(ostrel_test_hooks_on OBJECT ${OSTREL_ROOT}/platform/linux/test_hooks.cpp)
    target_compile_definitions(ostrel_test_hooks_on PRIVATE OSTREL_TEST_HOOKS=1)
    target_link_libraries(ostrel_test_hooks_on PRIVATE ostrel_context)

    set(test_dist ${CMAKE_BINARY_DIR}/bridge-test-dist)
    set(test_table ${CMAKE_BINARY_DIR}/generated/bridge_test_files.cpp)
    set(test_copies)
    foreach(f crypto.js fonts/OFL.txt icons/badge-96.png icons/maskable-512.png config.js icons/icon.svg
              icons/icon-192.png icons/icon-512.png fonts/geist.woff2 style.css)
      list(APPEND test_copies COMMAND ${CMAKE_COMMAND} -E copy ${OSTREL_PAGE_DIR}/${f} ${test_dist}/${f})
    endforeach()
    set(test_script_args)
    foreach(script IN LISTS OSTREL_PAGE_SCRIPTS)
      list(APPEND test_script_args --script "${script}")
    endforeach()
    add_custom_command(
      OUTPUT ${test_table}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${test_dist}/fonts ${test_dist}/icons
      ${test_copies}
      COMMAND ${CMAKE_COMMAND} -E copy ${OSTREL_ROOT}/tests/shell/fixtures/bridge-page/index.html ${test_dist}/index.html
      COMMAND ${CMAKE_COMMAND} -E copy ${OSTREL_ROOT}/tests/shell/fixtures/bridge-page/app.js ${test_dist}/app.js
      COMMAND ostrel-embed --dist ${test_dist} --icon ${OSTREL_ROOT}/context/icons/icon.ico --out ${test_table}
              ${test_script_args}
      DEPENDS ostrel-embed ${OSTREL_TABLE} ${OSTREL_ROOT}/tests/shell/fixtures/bridge-page/index.html
              ${OSTREL_ROOT}/tests/shell/fixtures/bridge-page/app.js ${OSTREL_EMBED_DEPS}
      COMMENT "Embedding the bridge test page")
    add_library(ostrel_bridge_test_table STATIC ${test_table})
    target_link_libraries(ostrel_bridge_test_table PUBLIC ostrel_context)
    # The copies above read the generated page: without this order the page
    # and the main table could be generated twice at once (once per target),
    # and a table could embed a config.js caught half written.
    add_dependencies(ostrel_bridge_test_table ostrel_table)

    add_executable(ostrel-testhooks ${OSTREL_ROOT}/shell/main.cpp $<TARGET_OBJECTS:ostrel_test_hooks_on>)
    target_link_libraries(ostrel-testhooks PRIVATE ostrel_shell ostrel_platform ostrel_bridge_test_table
                          Threads::Threads)
    set_target_properties(ostrel-testhooks PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/shell)

    # The client page with the test hooks: tests that drive the real page in
    # the program's window, through its page script.
    add_executable(ostrel-client-testhooks ${OSTREL_ROOT}/shell/main.cpp $<TARGET_OBJECTS:ostrel_test_hooks_on>)
    target_link_libraries(ostrel-client-testhooks PRIVATE ostrel_shell ostrel_platform ostrel_table Threads::Threads)
    set_target_properties(ostrel-client-testhooks PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/shell)
  endif()
endif()

# Units (the Windows build has its own, tests/windows/).
if(OSTREL_WINDOWS)
  return()
endif()
find_package(GTest REQUIRED)
include(GoogleTest)
add_executable(ostrel_bridge_units
  ${OSTREL_ROOT}/tests/cpp/allowlist_test.cpp
  ${OSTREL_ROOT}/tests/cpp/semver_test.cpp
  ${OSTREL_ROOT}/tests/cpp/update_manifest_test.cpp
  ${OSTREL_ROOT}/tests/cpp/update_flow_test.cpp
  ${OSTREL_ROOT}/tests/cpp/minisign_test.cpp
  ${OSTREL_ROOT}/tests/cpp/autostart_entry_test.cpp
  ${OSTREL_ROOT}/tests/cpp/native_bridge_test.cpp
  ${OSTREL_ROOT}/tests/cpp/background_test.cpp
  ${OSTREL_ROOT}/tests/cpp/web_message_test.cpp
  ${OSTREL_ROOT}/tests/cpp/voice_signal_test.cpp
  ${OSTREL_ROOT}/tests/cpp/voice_link_state_test.cpp)
target_link_libraries(ostrel_bridge_units PRIVATE ostrel_allowlist ostrel_update_core ostrel_bridge_core
                      GTest::gtest_main)
gtest_discover_tests(ostrel_bridge_units)
