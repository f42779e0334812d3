#pragma once
// How the shell answers its page's requests, the same on every desktop:
// which address is one of ours, which file answers a request, and with which
// status and headers. Each backend only hands the engine's request over and
// copies the answer back.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/app_context.h"

namespace ostrel {

// True when `url` is an address under `origin` ("scheme://host", no trailing
// "/"): the origin followed by "/", byte for byte.
bool is_page_address(std::string_view url, std::string_view origin);

// True when `url` is a "blob:" address that a page under `origin` made
// (an attachment the page decrypted; the only downloads the shell saves).
bool is_page_blob(std::string_view url, std::string_view origin);

struct PageResponse {
  int status = 404;
  std::string reason = "Not Found";
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::vector<uint8_t> body;
};

// The answer to a request for `url` from the page served at `origin`. An
// address elsewhere, or a file that cannot be read, gets 404; a path that
// names no file gets the document (resolve_request). Files carry their media
// type and the cache headers; HTML documents carry the security policy with
// their hash sources.
PageResponse respond_to_page_request(const AppContext& context, std::string_view url, std::string_view origin);

// The path of an address under `origin`, without its query or fragment,
// still percent-encoded ("" when `url` is not under `origin`).
std::string_view page_request_path(std::string_view url, std::string_view origin);

}  // namespace ostrel
