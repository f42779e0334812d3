#pragma once
// Test build only: the window holds no web view, so the bridge's services
// are driven from a file of calls (OSTREL_TEST_COMMANDS), one JSON object a
// line, run one after the other through the real bridge, each answer and
// event written to the call log:
//   {"cmd": "...", "args": {...}, "channel": n}   a bridge call (the driver
//                                                adds the key, and the
//                                                document's mark "driver")
//   {"save": "name", "text": "..."}              a saved attachment
// The file is removed once read. The call log starts with {"started": args}.
#include <windows.h>

#include "platform/platform.h"

namespace ostrel::windows_backend {

// Starts the calls of the file named by the test hooks, if any.
void start_test_driver(platform::Application& app, HWND window);

}  // namespace ostrel::windows_backend
