#include "context/serving.h"

#include "context/embedded.h"
#include "context/policy.h"

namespace ostrel {

bool is_page_address(std::string_view url, std::string_view origin) {
  return !origin.empty() && url.size() > origin.size() && url.starts_with(origin) && url[origin.size()] == '/';
}

bool is_page_blob(std::string_view url, std::string_view origin) {
  return url.starts_with("blob:") && is_page_address(url.substr(5), origin);
}

std::string_view page_request_path(std::string_view url, std::string_view origin) {
  if (!is_page_address(url, origin)) return {};
  std::string_view path = url.substr(origin.size());
  return path.substr(0, path.find_first_of("?#"));
}

PageResponse respond_to_page_request(const AppContext& context, std::string_view url, std::string_view origin) {
  PageResponse response;
  if (!context.files || !is_page_address(url, origin)) return response;
  std::optional<ServedFile> file = resolve_request(*context.files, page_request_path(url, origin));
  if (!file) return response;
  response.status = 200;
  response.reason = "OK";
  response.headers.emplace_back("Content-Type", file->media_type);
  // The files are compiled in and never change while the program runs: the
  // engine may keep them for the run (so the font it preloads is the one it
  // uses). A new version of the program is a new run.
  response.headers.emplace_back("Cache-Control", "max-age=31536000, immutable");
  if (file->is_html) {
    const std::vector<HashSource> sources = page_hash_sources(*context.files, file->path);
    response.headers.emplace_back("Content-Security-Policy", policy_with_hashes(context.config.csp, sources));
  }
  response.body = std::move(file->bytes);
  return response;
}

}  // namespace ostrel
