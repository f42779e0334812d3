#include "platform/voice/signal_check.h"

#include <cctype>
#include <sstream>
#include <vector>

namespace ostrel::voice {

using nlohmann::json;

const char* type_name(SdpType t) { return t == SdpType::Offer ? "offer" : "answer"; }

namespace {

std::vector<std::string> lines_of(const std::string& sdp) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < sdp.size()) {
        auto end = sdp.find('\n', at);
        if (end == std::string::npos) end = sdp.size();
        std::string line = sdp.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(std::move(line));
        at = end + 1;
    }
    return lines;
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The sections of an SDP text: [0] the session part, then one per "m=".
std::vector<std::vector<std::string>> sections_of(const std::string& sdp) {
    std::vector<std::vector<std::string>> sections(1);
    for (auto& line : lines_of(sdp)) {
        if (starts_with(line, "m=")) sections.emplace_back();
        sections.back().push_back(std::move(line));
    }
    return sections;
}

bool has_prefix(const std::vector<std::string>& lines, const char* prefix) {
    for (const auto& l : lines)
        if (starts_with(l, prefix)) return true;
    return false;
}

}  // namespace

std::optional<Description> check_description(const json& value, std::string& error) {
    error.clear();
    if (!value.is_object()) return error = "a description must be an object", std::nullopt;
    auto type = value.find("type");
    auto sdp = value.find("sdp");
    if (type == value.end() || !type->is_string()) return error = "a description needs a type", std::nullopt;
    Description d;
    if (*type == "offer") d.type = SdpType::Offer;
    else if (*type == "answer") d.type = SdpType::Answer;
    else return error = "unsupported description type", std::nullopt;
    if (sdp == value.end() || !sdp->is_string()) return error = "a description needs its SDP text", std::nullopt;
    d.sdp = sdp->get<std::string>();
    if (d.sdp.size() > kMaxSdpBytes) return error = "the SDP text is too long", std::nullopt;
    for (unsigned char c : d.sdp)
        if ((c < 0x20 && c != '\r' && c != '\n' && c != '\t') || c == 0x7f)
            return error = "the SDP text holds control characters", std::nullopt;
    auto sections = sections_of(d.sdp);
    const auto& session = sections[0];
    if (session.empty() || session[0] != "v=0") return error = "the SDP text must start with v=0", std::nullopt;
    for (const auto& sec : sections)
        for (const auto& l : sec)
            if (l.size() < 2 || l[1] != '=' || !std::islower(static_cast<unsigned char>(l[0])))
                return error = "malformed SDP line", std::nullopt;
    if (!has_prefix(session, "o=")) return error = "the SDP text has no origin", std::nullopt;
    bool audio = false;
    for (std::size_t i = 1; i < sections.size(); ++i) {
        const auto& sec = sections[i];
        if (!starts_with(sec[0], "m=audio ")) continue;
        audio = true;
        if (!has_prefix(sec, "a=ice-ufrag:") && !has_prefix(session, "a=ice-ufrag:"))
            return error = "an audio section has no ICE user fragment", std::nullopt;
        if (!has_prefix(sec, "a=ice-pwd:") && !has_prefix(session, "a=ice-pwd:"))
            return error = "an audio section has no ICE password", std::nullopt;
        if (!has_prefix(sec, "a=fingerprint:") && !has_prefix(session, "a=fingerprint:"))
            return error = "an audio section has no DTLS fingerprint", std::nullopt;
    }
    if (!audio) return error = "the SDP text has no audio section", std::nullopt;
    return d;
}

std::optional<Candidate> check_candidate(const json& value, std::string& error) {
    error.clear();
    if (!value.is_object()) return error = "a candidate must be an object", std::nullopt;
    Candidate c;
    auto line = value.find("candidate");
    if (line == value.end() || !line->is_string()) return error = "a candidate needs its line", std::nullopt;
    c.candidate = line->get<std::string>();
    if (starts_with(c.candidate, "a=")) c.candidate.erase(0, 2);
    if (c.candidate.size() > kMaxCandidateBytes) return error = "the candidate line is too long", std::nullopt;
    auto mid = value.find("sdpMid");
    if (mid != value.end() && !mid->is_null()) {
        if (!mid->is_string() || mid->get<std::string>().empty() || mid->get<std::string>().size() > 64)
            return error = "malformed sdpMid", std::nullopt;
        c.mid = mid->get<std::string>();
    }
    auto index = value.find("sdpMLineIndex");
    if (index != value.end() && !index->is_null()) {
        if (!index->is_number_integer() || index->get<std::int64_t>() < 0 || index->get<std::int64_t>() > 255)
            return error = "malformed sdpMLineIndex", std::nullopt;
        c.mline = index->get<unsigned>();
    }
    if (auto u = value.find("usernameFragment"); u != value.end() && !u->is_null() && !u->is_string())
        return error = "malformed usernameFragment", std::nullopt;
    if (c.candidate.empty()) return c;  // the end of candidates
    if (!c.mid && !c.mline) return error = "a candidate needs sdpMid or sdpMLineIndex", std::nullopt;
    for (unsigned char ch : c.candidate)
        if (ch < 0x20 || ch == 0x7f) return error = "the candidate line holds control characters", std::nullopt;
    if (!starts_with(c.candidate, "candidate:")) return error = "the line is not a candidate", std::nullopt;
    // foundation component transport priority address port "typ" type …
    std::istringstream in(c.candidate.substr(10));
    std::vector<std::string> f;
    for (std::string w; in >> w && f.size() < 8;) f.push_back(w);
    auto digits = [](const std::string& s) {
        if (s.empty() || s.size() > 10) return false;
        for (char ch : s)
            if (!std::isdigit(static_cast<unsigned char>(ch))) return false;
        return true;
    };
    if (f.size() < 8 || !digits(f[1]) || !digits(f[3]) || !digits(f[5]) || f[6] != "typ")
        return error = "malformed candidate line", std::nullopt;
    std::string transport = f[2];
    for (auto& ch : transport) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (transport != "udp" && transport != "tcp") return error = "unknown candidate transport", std::nullopt;
    if (f[7] != "host" && f[7] != "srflx" && f[7] != "prflx" && f[7] != "relay")
        return error = "unknown candidate type", std::nullopt;
    if (std::stoul(f[5]) > 65535) return error = "malformed candidate port", std::nullopt;
    return c;
}

std::optional<std::string> mid_of_section(const std::string& sdp, unsigned index) {
    auto sections = sections_of(sdp);
    if (index + 1 >= sections.size()) return std::nullopt;
    for (const auto& l : sections[index + 1])
        if (starts_with(l, "a=mid:")) return l.substr(6);
    return std::nullopt;
}

unsigned section_count(const std::string& sdp) { return static_cast<unsigned>(sections_of(sdp).size() - 1); }

std::optional<unsigned> section_of_mid(const std::string& sdp, const std::string& mid) {
    auto sections = sections_of(sdp);
    for (std::size_t i = 1; i < sections.size(); ++i)
        for (const auto& l : sections[i])
            if (l == "a=mid:" + mid) return static_cast<unsigned>(i - 1);
    return std::nullopt;
}

std::optional<unsigned> opus_payload_type(const std::string& sdp) {
    auto sections = sections_of(sdp);
    for (std::size_t i = 1; i < sections.size(); ++i) {
        if (!starts_with(sections[i][0], "m=audio ")) continue;
        for (const auto& l : sections[i]) {
            if (!starts_with(l, "a=rtpmap:")) continue;
            auto space = l.find(' ');
            if (space == std::string::npos) continue;
            std::string codec = l.substr(space + 1, 5);
            for (auto& ch : codec) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (codec != "opus/") continue;
            try {
                unsigned long pt = std::stoul(l.substr(9, space - 9));
                if (pt < 128) return static_cast<unsigned>(pt);
            } catch (...) {
            }
        }
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace ostrel::voice
