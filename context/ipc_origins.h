#pragma once
// Origins through which the page reaches the native bridge; they are listed
// in the policy's connect-src. The bridge defines how they are served.
#include <array>
#include <string_view>

namespace ostrel {

inline constexpr std::array<std::string_view, 2> kIpcOrigins = {
    "ipc:",                  // the bridge's own scheme
    "http://ipc.localhost",  // the same on the http scheme
};

}  // namespace ostrel
