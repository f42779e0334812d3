#pragma once
// The options WebView2's environment is created with: the runtime's own
// texts (context menu, spelling suggestions, prompts) in French, as the
// page is, whatever Windows' display language.
#include <wrl/client.h>

#include "WebView2.h"

namespace ostrel::windows_backend {

// The page's language, as the runtime's display language.
inline constexpr const wchar_t* kRuntimeLanguage = L"fr";

Microsoft::WRL::ComPtr<ICoreWebView2EnvironmentOptions> environment_options();

}  // namespace ostrel::windows_backend
