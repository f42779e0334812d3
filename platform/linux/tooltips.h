#pragma once
// Tooltips over the page's dialogs: when the page opens a dialog, the
// tooltip shown for what lay under the pointer is taken down, and none is
// shown again until the pointer moves (the engine then knows what is under
// it).
#include <webkit2/webkit2.h>

namespace ostrel::linux_backend {

void drop_tooltips_under_dialogs(WebKitWebView* view);

}  // namespace ostrel::linux_backend
