# The web view host of the Windows program (WebView2, through the SDK's
# WebView2Loader.dll). Included from platform/windows/CMakeLists.txt.
#
# OSTREL_WEBVIEW2_SDK: the SDK folder (include/WebView2.h,
# x64/WebView2Loader.dll); by default the shared vendor folder beside the
# project's root.
include_guard(GLOBAL)
get_filename_component(OSTREL_ROOT ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
if(NOT OSTREL_WEBVIEW2_SDK)
  if(DEFINED ENV{OSTREL_WEBVIEW2_SDK})
    set(OSTREL_WEBVIEW2_SDK $ENV{OSTREL_WEBVIEW2_SDK})
  else()
    get_filename_component(OSTREL_WEBVIEW2_SDK ${OSTREL_ROOT}/../shared/vendor/webview2-1.0.3351.48 ABSOLUTE)
  endif()
endif()

if(NOT EXISTS ${OSTREL_WEBVIEW2_SDK}/include/WebView2.h OR NOT EXISTS ${OSTREL_WEBVIEW2_SDK}/x64/WebView2Loader.dll)
  message(STATUS "WebView2 SDK not found at ${OSTREL_WEBVIEW2_SDK}: the web view host is not built")
  set(OSTREL_HAVE_WEBVIEW2 OFF)
  return()
endif()
set(OSTREL_HAVE_WEBVIEW2 ON)

# The SDK's header as a system header (it carries MSVC pragmas), with the
# one header it names in a case mingw-w64 spells otherwise.
set(OSTREL_WEBVIEW2_COMPAT ${CMAKE_BINARY_DIR}/generated/webview2-compat)
file(WRITE ${OSTREL_WEBVIEW2_COMPAT}/EventToken.h.in "#include <eventtoken.h>\n")
configure_file(${OSTREL_WEBVIEW2_COMPAT}/EventToken.h.in ${OSTREL_WEBVIEW2_COMPAT}/EventToken.h COPYONLY)

# The interface ids the header declares, defined from its own uuids.
set(OSTREL_WEBVIEW2_IIDS ${CMAKE_BINARY_DIR}/generated/webview2_iids.cpp)
add_custom_command(
  OUTPUT ${OSTREL_WEBVIEW2_IIDS}
  COMMAND ${CMAKE_COMMAND} -DHEADER=${OSTREL_WEBVIEW2_SDK}/include/WebView2.h -DOUT=${OSTREL_WEBVIEW2_IIDS}
          -P ${CMAKE_CURRENT_LIST_DIR}/webview2_iids.cmake
  DEPENDS ${OSTREL_WEBVIEW2_SDK}/include/WebView2.h ${CMAKE_CURRENT_LIST_DIR}/webview2_iids.cmake
  COMMENT "Interface ids of WebView2.h")

add_library(ostrel_webview2_sdk INTERFACE)
target_include_directories(ostrel_webview2_sdk SYSTEM INTERFACE ${OSTREL_WEBVIEW2_COMPAT}
                           ${OSTREL_WEBVIEW2_SDK}/include)
add_library(ostrel_webview2_iids STATIC ${OSTREL_WEBVIEW2_IIDS})
target_link_libraries(ostrel_webview2_iids PUBLIC ostrel_webview2_sdk)

# The loader, linked by its DLL and shipped beside the program.
add_library(ostrel_webview2_loader SHARED IMPORTED)
set_target_properties(ostrel_webview2_loader PROPERTIES
  IMPORTED_LOCATION ${OSTREL_WEBVIEW2_SDK}/x64/WebView2Loader.dll
  IMPORTED_IMPLIB ${OSTREL_WEBVIEW2_SDK}/x64/WebView2Loader.dll)

add_library(ostrel_webview STATIC ${CMAKE_CURRENT_LIST_DIR}/webview_host.cpp)
target_include_directories(ostrel_webview PUBLIC ${OSTREL_ROOT})
target_link_libraries(ostrel_webview PUBLIC ostrel_webview2_iids ostrel_webview2_loader ostrel_context
                      ostrel_bridge_core ole32 shlwapi uuid)
