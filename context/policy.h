#pragma once
// The page's content security policy.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/embedded.h"

namespace ostrel {

struct ServerOrigins {
  std::string http;  // "https://host[:port]" (or http for local use)
  std::string ws;    // its "wss:" (or "ws:") twin
};

// Splits a bare base URL into its origins; nothing when it is not http(s).
std::optional<ServerOrigins> server_origins(std::string_view base_url);

// The policy without hash sources.
std::string base_policy(const ServerOrigins& server, std::span<const std::string_view> ipc_origins);

// The policy with hash sources appended to its script-src directive.
std::string policy_with_hashes(std::string_view policy, std::span<const HashSource> sources);

}  // namespace ostrel
