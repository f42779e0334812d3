/*
 * Writes the page's content security policy. server_origins turns the chat server's base URL into
 * its http and websocket origins. base_policy lists fixed directives and puts those origins, with
 * the bridge origins, into connect-src. policy_with_hashes adds hash sources into the script-src
 * and style-src directives of such a text.
 */
#include "context/policy.h"

namespace ostrel {

std::optional<ServerOrigins> server_origins(std::string_view base_url) {
  std::string_view rest;
  bool secure;
  if (base_url.starts_with("https://")) {
    secure = true;
    rest = base_url.substr(8);
  } else if (base_url.starts_with("http://")) {
    secure = false;
    rest = base_url.substr(7);
  } else {
    return std::nullopt;
  }
  const size_t end = rest.find_first_of("/?#");
  const std::string_view host = rest.substr(0, end);
  if (host.empty() || host.find('@') != std::string_view::npos) return std::nullopt;
  ServerOrigins o;
  o.http = std::string(secure ? "https://" : "http://") + std::string(host);
  o.ws = std::string(secure ? "wss://" : "ws://") + std::string(host);
  return o;
}

std::string base_policy(const ServerOrigins& server, std::span<const std::string_view> ipc_origins) {
  std::string connect = "connect-src 'self'";
  for (std::string_view o : ipc_origins) {
    connect += ' ';
    connect += o;
  }
  // The server's origins come last in connect-src, after 'self' and any bridge origins.
  connect += ' ' + server.http + ' ' + server.ws;
  const std::string directives[] = {
      "default-src 'self'",
      "script-src 'self'",
      "style-src 'self'",
      "img-src 'self' data: blob:",
      "media-src 'self' blob:",
      "font-src 'self'",
      connect,
      "object-src 'none'",
      "base-uri 'none'",
      "form-action 'none'",
      "frame-ancestors 'none'",
  };
  std::string out;
  for (const std::string& d : directives) {
    if (!out.empty()) out += "; ";
    out += d;
  }
  return out;
}

std::string policy_with_hashes(std::string_view policy, std::span<const HashSource> sources) {
  std::string out(policy);
  std::string script_extra, style_extra;
  for (const HashSource& s : sources) {
    // Any source that is not a script hash is treated as a style hash.
    std::string& target = s.kind == HashSource::Kind::Script ? script_extra : style_extra;
    target += ' ';
    target += s.text;
  }
  auto append_to = [&out](std::string_view directive, const std::string& extra) {
    if (extra.empty()) return;
    const std::string head = std::string(directive) + " ";
    // The directive is matched at the start of the text or right after a "; " separator, so a name
    // that is only the tail of a longer directive does not match. A policy without the directive
    // is left unchanged.
    size_t at = out.starts_with(head) ? 0 : out.find("; " + head);
    if (at == std::string::npos) return;
    if (at != 0) at += 2;
    // The hashes go at the end of the directive, just before its ';' or at the end of the text,
    // each with a leading space.
    size_t end = out.find(';', at);
    if (end == std::string::npos) end = out.size();
    out.insert(end, extra);
  };
  append_to("script-src", script_extra);
  append_to("style-src", style_extra);
  return out;
}

}  // namespace ostrel
