// What a peer or the chat server hands the native voice transport: ICE
// servers turned into engine URIs, and descriptions and candidates checked
// before the engine sees them.
#include <gtest/gtest.h>

#include "platform/voice/ice_servers.h"
#include "platform/voice/signal_check.h"

namespace ostrel::voice {
namespace {

using nlohmann::json;

TEST(VoiceIceServers, BecomeEngineUrisWithEncodedCredentials) {
    json servers = json::parse(R"([
      {"urls": "stun:stun.example.org"},
      {"urls": ["stun:second.example.org:3479"]},
      {"urls": ["turn:turn.example.org:3478?transport=udp", "turns:turn.example.org"],
       "username": "1700000000:alice@x", "credential": "p/ss+w%rd= é"},
      {"urls": "turn:[2001:db8::1]:3479", "username": "u", "credential": "c"}
    ])");
    IceUris u = ice_uris(servers);
    EXPECT_EQ(u.stun, "stun://stun.example.org:3478");  // the first one only
    EXPECT_EQ(u.turn, (std::vector<std::string>{
                          "turn://1700000000%3Aalice%40x:p%2Fss%2Bw%25rd%3D%20%C3%A9@turn.example.org:3478?transport=udp",
                          "turns://1700000000%3Aalice%40x:p%2Fss%2Bw%25rd%3D%20%C3%A9@turn.example.org:5349",
                          "turn://u:c@[2001:db8::1]:3479"}));
    EXPECT_TRUE(u.skipped.empty());
}

TEST(VoiceIceServers, SkipWhatCannotBeUsed) {
    const char* bad[] = {
        R"({"urls": "turn:turn.example.org"})",                                   // no credentials
        R"({"urls": "turn:t.example.org", "username": "u", "credential": 5})",    // credential not text
        R"({"urls": "http://example.org"})",                                      // not ICE
        R"({"urls": "stun:example.org?transport=udp"})",                          // STUN takes no query
        R"({"urls": "stun:example.org:99999"})",                                  // port
        R"({"urls": "stun:exa mple.org"})",                                       // host
        R"({"urls": "turn:t.example.org?transport=sctp", "username": "u", "credential": "c"})",
        R"({"urls": "stun:[::1"})",
        R"({"urls": 7})",
        R"({"username": "u"})",
        R"("stun:example.org")",
    };
    for (const char* entry : bad) {
        IceUris u = ice_uris(json::array({json::parse(entry)}));
        EXPECT_FALSE(u.stun) << entry;
        EXPECT_TRUE(u.turn.empty()) << entry;
        EXPECT_EQ(u.skipped.size(), 1u) << entry;
    }
    EXPECT_TRUE(ice_uris(json::object()).skipped.empty());  // not a list: nothing at all
}

// A description as a browser engine makes it (shortened).
const std::string kOffer =
    "v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
    "a=msid-semantic: WMS\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111 63\r\nc=IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:abcd\r\na=ice-pwd:0123456789012345678901\r\n"
    "a=fingerprint:sha-256 AA:BB\r\na=setup:actpass\r\na=mid:0\r\na=sendrecv\r\na=rtcp-mux\r\n"
    "a=rtpmap:111 opus/48000/2\r\na=rtpmap:63 red/48000/2\r\n";

TEST(VoiceDescription, AcceptsABrowserOfferAndAnswer) {
    std::string error;
    auto d = check_description({{"type", "offer"}, {"sdp", kOffer}}, error);
    ASSERT_TRUE(d) << error;
    EXPECT_EQ(d->type, SdpType::Offer);
    EXPECT_EQ(d->sdp, kOffer);
    // Line feeds alone, and the ICE and DTLS lines at session level.
    std::string lf = "v=0\no=- 1 1 IN IP4 0.0.0.0\ns=-\nt=0 0\na=fingerprint:sha-256 AA\na=ice-ufrag:u\n"
                     "a=ice-pwd:p\nm=audio 9 UDP/TLS/RTP/SAVPF 96\na=mid:audio0\n";
    EXPECT_TRUE(check_description({{"type", "answer"}, {"sdp", lf}}, error)) << error;
}

TEST(VoiceDescription, RefusesMalformedOnes) {
    auto without = [](const std::string& line) {
        std::string s = kOffer;
        s.erase(s.find(line), line.size());
        return s;
    };
    const std::pair<const char*, json> cases[] = {
        {"not an object", "offer"},
        {"no type", {{"sdp", kOffer}}},
        {"rollback", {{"type", "rollback"}, {"sdp", kOffer}}},
        {"pranswer", {{"type", "pranswer"}, {"sdp", kOffer}}},
        {"no sdp", {{"type", "offer"}}},
        {"sdp not text", {{"type", "offer"}, {"sdp", 1}}},
        {"empty", {{"type", "offer"}, {"sdp", ""}}},
        {"not v=0 first", {{"type", "offer"}, {"sdp", "o=x\r\n" + kOffer}}},
        {"NUL inside", {{"type", "offer"}, {"sdp", kOffer + std::string("a=x\0y\r\n", 7)}}},
        {"garbage line", {{"type", "offer"}, {"sdp", kOffer + "hello\r\n"}}},
        {"too long", {{"type", "offer"}, {"sdp", kOffer + std::string(kMaxSdpBytes, 'a')}}},
        {"no origin", {{"type", "offer"}, {"sdp", without("o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n")}}},
        {"no audio", {{"type", "offer"}, {"sdp", "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"}}},
        {"no ufrag", {{"type", "offer"}, {"sdp", without("a=ice-ufrag:abcd\r\n")}}},
        {"no password", {{"type", "offer"}, {"sdp", without("a=ice-pwd:0123456789012345678901\r\n")}}},
        {"no fingerprint", {{"type", "offer"}, {"sdp", without("a=fingerprint:sha-256 AA:BB\r\n")}}},
    };
    for (const auto& [what, value] : cases) {
        std::string error;
        EXPECT_FALSE(check_description(value, error)) << what;
        EXPECT_FALSE(error.empty()) << what;
    }
}

TEST(VoiceCandidate, AcceptsBrowserAndEngineCandidates) {
    const json good[] = {
        {{"candidate", "candidate:842163049 1 udp 1677729535 203.0.113.7 46154 typ srflx raddr 0.0.0.0 rport 0 "
                       "generation 0 ufrag abcd network-cost 999"},
         {"sdpMid", "0"}, {"sdpMLineIndex", 0}, {"usernameFragment", "abcd"}},
        {{"candidate", "candidate:1 1 UDP 2015363327 192.168.1.2 50000 typ host"}, {"sdpMLineIndex", 0}},
        {{"candidate", "a=candidate:2 1 TCP 1015021823 10.0.0.1 9 typ host tcptype active"}, {"sdpMid", "audio0"}},
        {{"candidate", "candidate:3 1 udp 41885439 198.51.100.1 3478 typ relay raddr 1.2.3.4 rport 5"},
         {"sdpMid", nullptr}, {"sdpMLineIndex", 0}, {"usernameFragment", nullptr}},
    };
    for (const auto& g : good) {
        std::string error;
        auto c = check_candidate(g, error);
        ASSERT_TRUE(c) << g.dump() << ": " << error;
        EXPECT_EQ(c->candidate.rfind("candidate:", 0), 0u);  // "a=" is taken off
    }
    std::string error;
    auto end = check_candidate({{"candidate", ""}, {"sdpMid", "0"}}, error);
    ASSERT_TRUE(end) << error;
    EXPECT_TRUE(end->candidate.empty());
}

TEST(VoiceCandidate, RefusesMalformedOnes) {
    const std::string line = "candidate:1 1 udp 2015363327 192.168.1.2 50000 typ host";
    const std::pair<const char*, json> cases[] = {
        {"not an object", line},
        {"no line", {{"sdpMid", "0"}}},
        {"no section", {{"candidate", line}}},
        {"index not a number", {{"candidate", line}, {"sdpMLineIndex", "0"}}},
        {"negative index", {{"candidate", line}, {"sdpMLineIndex", -1}}},
        {"huge index", {{"candidate", line}, {"sdpMLineIndex", 100000}}},
        {"empty mid", {{"candidate", line}, {"sdpMid", ""}}},
        {"ufrag not text", {{"candidate", line}, {"sdpMid", "0"}, {"usernameFragment", 3}}},
        {"new line inside", {{"candidate", line + "\r\na=evil"}, {"sdpMid", "0"}}},
        {"not a candidate", {{"candidate", "fingerprint:sha-256 AA"}, {"sdpMid", "0"}}},
        {"short", {{"candidate", "candidate:1 1 udp 1 1.2.3.4"}, {"sdpMid", "0"}}},
        {"transport", {{"candidate", "candidate:1 1 sctp 2 1.2.3.4 5 typ host"}, {"sdpMid", "0"}}},
        {"type", {{"candidate", "candidate:1 1 udp 2 1.2.3.4 5 typ relayed"}, {"sdpMid", "0"}}},
        {"port", {{"candidate", "candidate:1 1 udp 2 1.2.3.4 70000 typ host"}, {"sdpMid", "0"}}},
        {"priority", {{"candidate", "candidate:1 1 udp high 1.2.3.4 5 typ host"}, {"sdpMid", "0"}}},
        {"too long", {{"candidate", line + std::string(kMaxCandidateBytes, ' ')}, {"sdpMid", "0"}}},
    };
    for (const auto& [what, value] : cases) {
        std::string error;
        EXPECT_FALSE(check_candidate(value, error)) << what;
        EXPECT_FALSE(error.empty()) << what;
    }
}

TEST(VoiceSdpFacts, SectionsMidsAndOpus) {
    EXPECT_EQ(section_count(kOffer), 1u);
    EXPECT_EQ(mid_of_section(kOffer, 0), "0");
    EXPECT_FALSE(mid_of_section(kOffer, 1));
    EXPECT_EQ(section_of_mid(kOffer, "0"), 0u);
    EXPECT_FALSE(section_of_mid(kOffer, "1"));
    EXPECT_EQ(opus_payload_type(kOffer), 111u);
    std::string other = "v=0\r\nm=video 9 X 96\r\na=rtpmap:96 VP8/90000\r\nm=audio 9 X 109\r\n"
                        "a=rtpmap:109 OPUS/48000/2\r\n";
    EXPECT_EQ(opus_payload_type(other), 109u);
    EXPECT_EQ(section_of_mid(other, "x"), std::nullopt);
    EXPECT_FALSE(opus_payload_type("v=0\r\nm=audio 9 X 0\r\na=rtpmap:0 PCMU/8000\r\n"));
}

}  // namespace
}  // namespace ostrel::voice
