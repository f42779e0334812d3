#include "platform/voice/ice_servers.h"

#include <cctype>

namespace ostrel::voice {

using nlohmann::json;

std::string percent_encode(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

namespace {

bool host_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_'; }

// "host", "host:port", "[v6]" or "[v6]:port": true with host and port (3478
// by default, 5349 for TURN over TLS) when well formed.
bool split_host_port(const std::string& text, bool tls, std::string& host, std::string& port) {
    std::string rest;
    if (!text.empty() && text[0] == '[') {
        auto close = text.find(']');
        if (close == std::string::npos || close < 3) return false;
        for (std::size_t i = 1; i < close; ++i)
            if (!std::isxdigit(static_cast<unsigned char>(text[i])) && text[i] != ':' && text[i] != '.') return false;
        host = text.substr(0, close + 1);
        rest = text.substr(close + 1);
    } else {
        auto colon = text.find(':');
        host = text.substr(0, colon);
        rest = colon == std::string::npos ? "" : text.substr(colon);
        if (host.empty()) return false;
        for (char c : host)
            if (!host_char(c)) return false;
    }
    if (rest.empty()) {
        port = tls ? "5349" : "3478";
        return true;
    }
    if (rest[0] != ':' || rest.size() < 2 || rest.size() > 6) return false;
    port = rest.substr(1);
    unsigned value = 0;
    for (char c : port) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value > 0 && value < 65536;
}

void add_url(IceUris& out, const std::string& url, const json& entry) {
    auto colon = url.find(':');
    std::string scheme = colon == std::string::npos ? "" : url.substr(0, colon);
    std::string body = colon == std::string::npos ? "" : url.substr(colon + 1);
    if (scheme == "stun" || scheme == "stuns") {
        std::string host, port;
        if (body.find('?') != std::string::npos || !split_host_port(body, scheme == "stuns", host, port))
            return out.skipped.push_back(url + ": malformed address");
        if (scheme == "stuns") return out.skipped.push_back(url + ": STUN over TLS is not supported");
        if (!out.stun) out.stun = "stun://" + host + ":" + port;
        return;
    }
    if (scheme != "turn" && scheme != "turns") return out.skipped.push_back(url + ": not a STUN or TURN address");
    std::string query;
    if (auto q = body.find('?'); q != std::string::npos) {
        query = body.substr(q + 1);
        body = body.substr(0, q);
    }
    std::string transport;
    if (!query.empty()) {
        if (query == "transport=udp" || query == "transport=tcp") transport = query.substr(10);
        else return out.skipped.push_back(url + ": unknown parameter");
    }
    std::string host, port;
    if (!split_host_port(body, scheme == "turns", host, port)) return out.skipped.push_back(url + ": malformed address");
    auto user = entry.find("username");
    auto credential = entry.find("credential");
    if (user == entry.end() || !user->is_string() || credential == entry.end() || !credential->is_string())
        return out.skipped.push_back(url + ": a TURN server needs a user name and a credential");
    std::string uri = scheme + "://" + percent_encode(user->get<std::string>()) + ":" +
                      percent_encode(credential->get<std::string>()) + "@" + host + ":" + port;
    if (!transport.empty()) uri += "?transport=" + transport;
    out.turn.push_back(std::move(uri));
}

}  // namespace

IceUris ice_uris(const json& servers) {
    IceUris out;
    if (!servers.is_array()) return out;
    for (const auto& entry : servers) {
        if (!entry.is_object()) {
            out.skipped.push_back("an entry that is not an object");
            continue;
        }
        auto urls = entry.find("urls");
        if (urls == entry.end()) urls = entry.find("url");
        if (urls == entry.end()) {
            out.skipped.push_back("an entry without urls");
            continue;
        }
        if (urls->is_string()) {
            add_url(out, urls->get<std::string>(), entry);
        } else if (urls->is_array()) {
            for (const auto& u : *urls)
                if (u.is_string()) add_url(out, u.get<std::string>(), entry);
                else out.skipped.push_back("an address that is not text");
        } else {
            out.skipped.push_back("urls that are neither text nor a list");
        }
    }
    return out;
}

}  // namespace ostrel::voice
