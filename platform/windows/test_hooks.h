#pragma once
// What differs between the program and its test build: this file's source
// is compiled once for each. The program takes everything from the
// compiled-in context; the test build may be pointed at a local update
// server and key, records the hand-overs it receives, can be made to fail
// at start, and runs bridge calls from a file (the window holds no web
// view in the test build).
#include <string>
#include <vector>

#include "context/app_context.h"
#include "platform/update_flow.h"

namespace ostrel::windows_backend {

UpdateSettings update_settings(const AppContext& context);

struct TestHooks {
    bool enabled = false;
    std::string commands;       // file of bridge calls, one JSON object a line
    std::string call_log;       // file that records every call and event
    std::string handover_log;   // file that records every hand-over received
    std::string fail_at;        // "init": building the shell fails; "window": creating the window fails
    // While this file exists the notification area refuses the icon, as
    // one that is not there yet does.
    std::string tray_refuse;
    unsigned tray_patience_ms = 0;  // how long a refused icon is retried (0: the program's own)
};

const TestHooks& test_hooks();

// Test build: appends the hand-over to the hand-over log.
void record_handover(const std::vector<std::string>& args, const std::string& working_folder);
// Test build: appends one line to the call log.
void record_call(const std::string& json_line);

}  // namespace ostrel::windows_backend
