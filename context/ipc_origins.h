#pragma once
// Origins through which the page reaches the native bridge; they are listed
// in the policy's connect-src. The bridge carries calls over the web view's
// own message channel (WebKitGTK's script-message handler, WebView2's web
// messages), which needs no origin, so the list is empty: the page may
// connect to nothing but itself and the chat server. A bridge that fetches
// from a scheme of its own adds that scheme here.
#include <span>
#include <string_view>

namespace ostrel {

inline constexpr std::span<const std::string_view> kIpcOrigins{};

}  // namespace ostrel
