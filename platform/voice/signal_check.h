// Checks of what a peer sends through the chat server before any of it
// reaches the native WebRTC engine: session descriptions and ICE
// candidates in the web platform's JSON form, plus the few facts the engine
// needs read from a description.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace ostrel::voice {

enum class SdpType { Offer, Answer };

struct Description {
    SdpType type = SdpType::Offer;
    std::string sdp;
};

struct Candidate {
    std::string candidate;  // "candidate:…", or empty for the end of candidates
    std::optional<std::string> mid;
    std::optional<unsigned> mline;
};

inline constexpr std::size_t kMaxSdpBytes = 64 * 1024;
inline constexpr std::size_t kMaxCandidateBytes = 1024;

const char* type_name(SdpType t);

// {type: "offer"|"answer", sdp}: the SDP text must be at most 64 KiB of
// printable text in lines, start with "v=0", hold an origin and at least one
// audio section with an ICE user fragment and password and a DTLS
// fingerprint (at session or section level). Empty `error` when it passes.
std::optional<Description> check_description(const nlohmann::json& value, std::string& error);

// {candidate, sdpMid?, sdpMLineIndex?, usernameFragment?}: a candidate line
// (or empty: the end of candidates) with its six leading fields and "typ",
// and a media section named by its mid or its index.
std::optional<Candidate> check_candidate(const nlohmann::json& value, std::string& error);

// The mid of the `index`-th media section of `sdp` ("a=mid:" in it), or
// nothing.
std::optional<std::string> mid_of_section(const std::string& sdp, unsigned index);
// How many media sections `sdp` holds.
unsigned section_count(const std::string& sdp);
// The index of the media section whose mid is `mid`, or nothing.
std::optional<unsigned> section_of_mid(const std::string& sdp, const std::string& mid);
// The payload type that `sdp` gives Opus in its first audio section, or
// nothing.
std::optional<unsigned> opus_payload_type(const std::string& sdp);

}  // namespace ostrel::voice
