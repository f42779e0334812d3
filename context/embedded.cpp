/*
 * Serves the compiled-in page. find_entry locates an entry through the perfect hash, and
 * brotli_decode restores its bytes. resolve_request turns a request path into a ServedFile by
 * trying several candidate paths and choosing a media type. page_hash_sources gathers the hash
 * sources the security policy lists for a page, with the shared ones first.
 */
#include "context/embedded.h"

#include <brotli/decode.h>

#include <array>
#include <cstring>

#include "context/hex.h"
#include "context/phf.h"

namespace ostrel {

const EmbeddedEntry* find_entry(const EmbeddedTable& table, std::string_view path) {
  if (table.entries.empty() || table.disps.empty()) return nullptr;
  // The perfect hash yields a slot for any string, so a path that is not in the table still lands
  // on some entry; comparing the stored path rejects it.
  const size_t slot = phf_slot(table.key, table.disps, table.entries.size(), path);
  const EmbeddedEntry& e = table.entries[slot];
  if (e.path.size() != path.size() || std::memcmp(e.path.data(), path.data(), path.size()) != 0) {
    return nullptr;
  }
  return &e;
}

std::optional<std::vector<uint8_t>> brotli_decode(std::span<const uint8_t> data) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::vector<uint8_t> out;
  std::array<uint8_t, 4096> buffer;
  size_t offset = 0;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  size_t avail_in = 0;
  const uint8_t* next_in = nullptr;
  for (;;) {
    // New input is fed only once the decoder has used all of the last piece and asks for more.
    // When it only wants more output space, the loop goes round again with the same input.
    if (avail_in == 0 && result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      if (offset >= data.size()) break;  // the stream ended early
      const size_t piece = std::min<size_t>(4096, data.size() - offset);
      next_in = data.data() + offset;
      avail_in = piece;
      offset += piece;
    }
    size_t avail_out = buffer.size();
    uint8_t* next_out = buffer.data();
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.insert(out.end(), buffer.data(), next_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      BrotliDecoderDestroyInstance(state);
      // A stream that finishes with input still left over is refused rather than cut short.
      if (avail_in != 0 || offset != data.size()) return std::nullopt;  // trailing bytes
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_ERROR) break;
  }
  BrotliDecoderDestroyInstance(state);
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> read_file(const EmbeddedTable& table, std::string_view path) {
  const EmbeddedEntry* e = find_entry(table, path);
  if (!e) return std::nullopt;
  return brotli_decode(e->data);
}

std::vector<HashSource> page_hash_sources(const EmbeddedTable& table, std::string_view path) {
  std::vector<HashSource> out(table.script_hashes.begin(), table.script_hashes.end());
  if (!table.pages.empty() && !table.page_disps.empty()) {
    const PageHashes& p =
        table.pages[phf_slot(table.page_key, table.page_disps, table.pages.size(), path)];
    // This is the same slot check as in find_entry: a page with no list of its own gets only the
    // shared hashes.
    if (p.path == path) out.insert(out.end(), p.sources.begin(), p.sources.end());
  }
  return out;
}

namespace {
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
}  // namespace

std::string percent_decode(std::string_view text) {
  // A "%" not followed by two hex digits stays as it is.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A '%' needs two characters after it: "%4" at the end, or "%zz", is copied as it is.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_digit(text[i + 1]);
      const int lo = hex_digit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string media_type(std::string_view path, std::span<const uint8_t> bytes) {
  auto starts = [&](std::string_view magic) {
    return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
  };
  // Magic bytes are tested before the extension, so a PNG or WOFF file keeps its type whatever it
  // is named.
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("wOF2") || starts("wOFF")) return "application/font-woff";
  if (ends_with(path, ".html")) return "text/html";
  if (ends_with(path, ".js")) return "text/javascript";
  if (ends_with(path, ".css")) return "text/css";
  if (ends_with(path, ".svg")) return "image/svg+xml";
  if (ends_with(path, ".txt")) return "text/plain";
  if (ends_with(path, ".png")) return "image/png";
  if (ends_with(path, ".woff2")) return "application/font-woff";
  return "application/octet-stream";
}

std::optional<ServedFile> resolve_request(const EmbeddedTable& table, std::string_view uri_path) {
  std::string_view p = uri_path;
  // For "/docs/", the trailing and leading slashes go and the base is "/docs". The candidates are
  // then "/docs", "/docs.html", "/docs/index.html" and finally "/index.html", so an unknown path
  // is answered with the document.
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string decoded = percent_decode(p);
  if (!decoded.empty() && decoded.front() == '/') decoded.erase(0, 1);
  if (decoded.empty()) decoded = "index.html";
  const std::string base = "/" + decoded;
  for (const std::string& candidate :
       {base, base + ".html", base + "/index.html", std::string("/index.html")}) {
    const EmbeddedEntry* entry = find_entry(table, candidate);
    if (!entry) continue;
    // An entry that fails to decode does not end the search; the next candidate is tried.
    if (auto bytes = brotli_decode(entry->data)) {
      ServedFile f;
      f.path = candidate;
      f.tag = entry->tag;
      f.media_type = media_type(candidate, *bytes);
      f.is_html = ends_with(candidate, ".html");
      f.bytes = std::move(*bytes);
      return f;
    }
  }
  return std::nullopt;
}

}  // namespace ostrel
