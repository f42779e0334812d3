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

// True when `url` names the origin itself, as an engine gives the origin of
// a permission request: `origin`, or `origin` followed by "/".
bool is_page_origin(std::string_view url, std::string_view origin);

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
// type and their cache headers; HTML documents carry the security policy with
// their hash sources.
//
// Caching: the engine may keep a file, but must ask again before each use
// ("no-cache"), with the tag of the copy it holds (`if_none_match`, the
// request's If-None-Match): the same tag gets 304 and no body, any other
// the file. So a new build's files are the ones used, also where the
// engine keeps files between runs.
PageResponse respond_to_page_request(const AppContext& context, std::string_view url, std::string_view origin,
                                     std::string_view if_none_match = {});

// The path of an address under `origin`, without its query or fragment,
// still percent-encoded ("" when `url` is not under `origin`).
std::string_view page_request_path(std::string_view url, std::string_view origin);

}  // namespace ostrel
