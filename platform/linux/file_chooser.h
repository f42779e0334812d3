#pragma once
// The file chooser the page opens (an <input type="file">): the desktop's
// own chooser, with French texts, run by the program instead of the web
// engine so that a key event is never sent to one of its fields before that
// field is realized (see file_chooser.cpp).
#include <webkit2/webkit2.h>

namespace ostrel::linux_backend {

void handle_file_chooser(WebKitWebView* view);

}  // namespace ostrel::linux_backend
