#include "context/serving.h"

#include <cstdio>

#include "context/embedded.h"
#include "context/phf.h"
#include "context/policy.h"

namespace ostrel {

bool is_page_address(std::string_view url, std::string_view origin) {
  return !origin.empty() && url.size() > origin.size() && url.starts_with(origin) && url[origin.size()] == '/';
}

bool is_page_origin(std::string_view url, std::string_view origin) {
  return !origin.empty() && url.starts_with(origin) && (url.size() == origin.size() || url.substr(origin.size()) == "/");
}

bool is_page_blob(std::string_view url, std::string_view origin) {
  return url.starts_with("blob:") && is_page_address(url.substr(5), origin);
}

std::string_view page_request_path(std::string_view url, std::string_view origin) {
  if (!is_page_address(url, origin)) return {};
  std::string_view path = url.substr(origin.size());
  return path.substr(0, path.find_first_of("?#"));
}

namespace {

// Whether an If-None-Match value names `etag` ("*", or a list of tags, weak
// ones compared by their opaque part).
bool matches(std::string_view if_none_match, std::string_view etag) {
  while (!if_none_match.empty()) {
    const size_t comma = if_none_match.find(',');
    std::string_view one = if_none_match.substr(0, comma);
    while (!one.empty() && (one.front() == ' ' || one.front() == '\t')) one.remove_prefix(1);
    while (!one.empty() && (one.back() == ' ' || one.back() == '\t')) one.remove_suffix(1);
    if (one.starts_with("W/")) one.remove_prefix(2);
    if (one == "*" || one == etag) return true;
    if (comma == std::string_view::npos) break;
    if_none_match.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

PageResponse respond_to_page_request(const AppContext& context, std::string_view url, std::string_view origin,
                                     std::string_view if_none_match) {
  PageResponse response;
  if (!context.files || !is_page_address(url, origin)) return response;
  std::optional<ServedFile> file = resolve_request(*context.files, page_request_path(url, origin));
  if (!file) return response;
  std::string policy;
  if (file->is_html) policy = policy_with_hashes(context.config.csp, page_hash_sources(*context.files, file->path));
  // The tag names what is served: the file, and for a document its policy
  // (the lookups' 64-bit hash of it tells one build's policy from another's).
  std::string etag;
  if (!file->tag.empty()) {
    char policy_part[20] = "";
    if (file->is_html)
      std::snprintf(policy_part, sizeof policy_part, ".%016llx",
                    static_cast<unsigned long long>(phf_hash(0, policy)));
    etag = "\"" + std::string(file->tag) + policy_part + "\"";
  }
  // Kept by the engine at most as a copy to check before each use: the
  // files never change while the program runs, but a new build brings
  // others under the same names.
  const char* cache = etag.empty() ? "no-store" : "no-cache";
  if (!etag.empty() && matches(if_none_match, etag)) {
    response.status = 304;
    response.reason = "Not Modified";
    response.headers.emplace_back("Cache-Control", cache);
    response.headers.emplace_back("ETag", etag);
    return response;
  }
  response.status = 200;
  response.reason = "OK";
  response.headers.emplace_back("Content-Type", file->media_type);
  response.headers.emplace_back("Cache-Control", cache);
  if (!etag.empty()) response.headers.emplace_back("ETag", etag);
  if (file->is_html) response.headers.emplace_back("Content-Security-Policy", std::move(policy));
  response.body = std::move(file->bytes);
  return response;
}

}  // namespace ostrel
