#pragma once
// Where the native bridge attaches to a web view. The shell creates the
// web context (its own scheme registered, storage kept between runs), the
// user content manager and the web view, calls attach_bridge, and only then
// loads the page.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "context/app_context.h"
#include "platform/platform.h"

namespace ostrel::linux_backend {

// The scheme that serves the embedded page: ostrel://localhost/…
inline constexpr const char* kPageScheme = "ostrel";
inline constexpr const char* kPageHost = "localhost";

struct WebViewSetup {
  WebKitUserContentManager* content_manager;
  WebKitWebView* view;
  GtkWindow* window;
  std::string_view label;  // the window's label ("main")
  const AppContext& app_context;
  platform::Application& application;
};

// Called for every web view before its first load: inject the page scripts
// and connect the bridge.
void attach_bridge(const WebViewSetup& setup);

// "ostrel://localhost": the origin of our own pages.
const std::string& page_origin();

// True when `uri` is one of our own pages (our scheme and host).
bool is_local_page(const char* uri);

}  // namespace ostrel::linux_backend
