// What differs between the program and its test build (ostrel-testhooks):
// this file is compiled once for each. The program takes everything from
// the compiled-in context; the test build may be pointed at a local update
// server and key, given a known invoke key and an extra page script, and
// records every bridge call in a file.
#pragma once

#include <string>

#include "context/app_context.h"
#include "platform/update_flow.h"

namespace ostrel::linux_backend {

UpdateSettings update_settings(const AppContext& context);

struct TestHooks {
    bool enabled = false;
    std::string invoke_key;   // empty: a random one
    std::string page_script;  // extra script, every page, after the others
    std::string load_url;     // loaded once our page has loaded
    std::string call_log;     // file that records every call
};

const TestHooks& test_hooks();

}  // namespace ostrel::linux_backend
