// The update manifest ("/app/latest.json") and the decision to offer an update.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/semver.h"

namespace ostrel {

// Our platform key in the manifest's "platforms" map.
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";

struct UpdateOffer {
    std::string version;
    std::string notes;
    std::string pub_date;
    std::string url;
    std::string signature;  // base64 of the minisign signature file
};

// Reads a manifest and decides: nothing (std::nullopt) when its version is
// not strictly newer than `current`, an offer when it is, or an error text
// when the manifest is malformed or names no installer for our platform.
std::variant<std::optional<UpdateOffer>, std::string> evaluate_manifest(std::string_view json, const SemVer& current,
                                                                         std::string_view platform = kUpdatePlatform);

}  // namespace ostrel
