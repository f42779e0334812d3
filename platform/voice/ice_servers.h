// The ICE servers that the chat server names for voice links, in the form a
// peer-connection configuration takes ([{urls, username?, credential?}]),
// turned into the URIs the native WebRTC engine takes: one STUN server
// ("stun://host:port") and any number of TURN servers
// ("turn://user:password@host:port?transport=udp", or "turns://…"), with the
// user name and the credential percent-encoded.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::voice {

struct IceUris {
    std::optional<std::string> stun;  // the first usable STUN server
    std::vector<std::string> turn;
    std::vector<std::string> skipped;  // why each unusable entry was left out
};

// Every byte outside RFC 3986's unreserved set as %XX (upper case).
std::string percent_encode(const std::string& text);

// Entries that cannot be used (an unknown scheme, a malformed host or port,
// a TURN server without credentials) are skipped and said why; a list that
// is not a list gives nothing.
IceUris ice_uris(const nlohmann::json& ice_servers);

}  // namespace ostrel::voice
