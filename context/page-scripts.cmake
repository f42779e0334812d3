# The scripts the shell injects at document start into its own pages, in
# order: the bridge core, then start at login, notifications, URL opener,
# process control and the updater.
set(OSTREL_PAGE_SCRIPTS
  core=${CMAKE_CURRENT_LIST_DIR}/scripts/core.js
  autostart=${CMAKE_CURRENT_LIST_DIR}/scripts/autostart.js
  notification=${CMAKE_CURRENT_LIST_DIR}/scripts/notification.js
  opener=${CMAKE_CURRENT_LIST_DIR}/scripts/opener.js
  process=${CMAKE_CURRENT_LIST_DIR}/scripts/process.js
  updater=${CMAKE_CURRENT_LIST_DIR}/scripts/updater.js
  CACHE INTERNAL "")
# On Windows, WebView2's end of the bridge comes first: the core uses it;
# last, the watch on the page's background, which WebView2 does not report.
if(WIN32)
  set(OSTREL_PAGE_SCRIPTS
    webview2=${CMAKE_CURRENT_LIST_DIR}/../platform/windows/webview_transport.js ${OSTREL_PAGE_SCRIPTS}
    background=${CMAKE_CURRENT_LIST_DIR}/../platform/windows/page_background.js
    CACHE INTERNAL "")
endif()
# The voice transport's script, only in builds that have the transport.
include(${CMAKE_CURRENT_LIST_DIR}/../platform/voice.cmake)
if(OSTREL_VOICE)
  set(OSTREL_PAGE_SCRIPTS ${OSTREL_PAGE_SCRIPTS} voice=${CMAKE_CURRENT_LIST_DIR}/scripts/voice.js CACHE INTERNAL "")
endif()
