#pragma once
// The web engine's own context menu: a browser's actions (back, reload,
// save a picture, open a link in a new window) have no place in the
// program's window. Text fields keep the editing items, in French; nothing
// else gets a menu.
#include <webkit2/webkit2.h>

namespace ostrel::linux_backend {

void limit_context_menu(WebKitWebView* view);

}  // namespace ostrel::linux_backend
