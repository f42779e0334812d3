// The native bridge's attachment points. The shell calls them while it sets
// up the web context and each web view.
#include "platform/linux/webview.h"

#include <string>

namespace ostrel::linux_backend {

void attach_bridge_to_context(WebKitWebContext*, const AppContext&, platform::Application&) {}

void attach_bridge(const WebViewSetup& setup) {
  // The shell's page scripts, at document start, top frame only, and only
  // in our own pages.
  const char* allow[] = {"ostrel://localhost/*", nullptr};
  for (const PageScript& s : setup.app_context.page_scripts) {
    std::string source(s.source);
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        allow, nullptr);
    webkit_user_content_manager_add_script(setup.content_manager, script);
    webkit_user_script_unref(script);
  }
}

}  // namespace ostrel::linux_backend
