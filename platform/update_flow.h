// The update flow every desktop shares: which manifest to believe, which
// installer it names for this platform, and accepting the installer's
// bytes only once their signature verifies. Each desktop brings its own
// transport and its own way of starting the installer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/services.h"

namespace ostrel {

struct UpdateSettings {
    std::vector<std::string> endpoints;
    std::string public_key;  // base64 of a minisign public-key file
    bool allow_loopback_http = false;
};

inline constexpr std::uint64_t kMaxUpdateManifest = 1ULL << 20;      // 1 MiB
inline constexpr std::uint64_t kMaxUpdateInstaller = 1024ULL << 20;  // 1 GiB

// Downloads `url` whole into `body`, refusing more than `limit` bytes.
using UpdateFetch = std::function<platform::Result(const std::string& url, std::uint64_t limit, std::string& body)>;

// Asks each update address in turn until one answers with a readable
// manifest; `update` is then set when it offers a version newer than
// `current_version`. When none answers, the last failure is given.
platform::Result check_for_update(const UpdateSettings& settings, const std::string& current_version,
                                  std::string_view platform, const UpdateFetch& fetch,
                                  std::optional<platform::UpdateInfo>& update);

// Downloads the installer `update` names and gives its bytes only when its
// signature verifies with the configured key. The key and the signature's
// form are checked before anything is downloaded.
platform::Result download_verified(const UpdateSettings& settings, const platform::UpdateInfo& update,
                                   const UpdateFetch& fetch, std::string& verified);

}  // namespace ostrel
