#pragma once
// Saving files that our page hands to the web view: a decrypted attachment
// becomes a "blob:" address of our page, and a click on a link to it with
// `download` saves it in the user's download folder under a safe name, and
// a desktop notification says where. Downloads of anything else are
// cancelled.
#include <webkit2/webkit2.h>

#include "context/app_context.h"

namespace ostrel::linux_backend {

// Connects the download handling to the web context of our windows; its
// notifications carry the program's name and icon from `app`.
void attach_downloads(WebKitWebContext* context, const AppContext& app);

// For a navigation's policy decision: when `uri` is a "blob:" address of our
// own page, turns the navigation into a download (the window stays on the
// page) and returns true; otherwise leaves the decision alone.
bool download_if_ours(WebKitPolicyDecision* decision, const char* uri);

}  // namespace ostrel::linux_backend
