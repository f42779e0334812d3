# The native command bridge, the allow-list and the desktop services behind
# it. Included from the top-level CMakeLists.txt.

get_filename_component(OSTREL_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
find_package(PkgConfig REQUIRED)
if(NOT TARGET PkgConfig::SODIUM)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
endif()
find_package(nlohmann_json 3 REQUIRED)

# Pure pieces: no desktop headers.
add_library(ostrel_allowlist STATIC ${OSTREL_ROOT}/context/allowlist.cpp)
target_include_directories(ostrel_allowlist PUBLIC ${OSTREL_ROOT})

add_library(ostrel_update_core STATIC
  ${OSTREL_ROOT}/platform/semver.cpp
  ${OSTREL_ROOT}/platform/minisign.cpp
  ${OSTREL_ROOT}/platform/update_manifest.cpp
  ${OSTREL_ROOT}/platform/linux/autostart_entry.cpp)
target_include_directories(ostrel_update_core PUBLIC ${OSTREL_ROOT})
target_link_libraries(ostrel_update_core PUBLIC PkgConfig::SODIUM nlohmann_json::nlohmann_json)

# Units.
find_package(GTest REQUIRED)
include(GoogleTest)
add_executable(ostrel_bridge_units
  ${OSTREL_ROOT}/tests/cpp/allowlist_test.cpp
  ${OSTREL_ROOT}/tests/cpp/semver_test.cpp
  ${OSTREL_ROOT}/tests/cpp/update_manifest_test.cpp
  ${OSTREL_ROOT}/tests/cpp/minisign_test.cpp
  ${OSTREL_ROOT}/tests/cpp/autostart_entry_test.cpp)
target_link_libraries(ostrel_bridge_units PRIVATE ostrel_allowlist ostrel_update_core GTest::gtest_main)
gtest_discover_tests(ostrel_bridge_units)
