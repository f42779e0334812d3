#pragma once
// The page as compiled into the program: Brotli-compressed files keyed by
// path ("/index.html"), looked up through a perfect hash, with the hash
// sources of the page's scripts for the security policy.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

struct EmbeddedEntry {
  std::string_view path;
  std::span<const uint8_t> data;  // Brotli stream
  std::string_view tag;           // the decoded content's tag (content_tag.h); "" when unknown
};

struct HashSource {
  enum class Kind { Script, Style };
  Kind kind = Kind::Script;
  std::string_view text;  // 'sha256-…'
};

struct PageHashes {
  std::string_view path;
  std::span<const HashSource> sources;
};

struct EmbeddedTable {
  uint64_t key = 0;
  std::span<const uint32_t> disps;
  std::span<const EmbeddedEntry> entries;  // in slot order
  std::span<const HashSource> script_hashes;
  uint64_t page_key = 0;
  std::span<const uint32_t> page_disps;
  std::span<const PageHashes> pages;
};

// A script the shell injects into its own pages, in order.
struct PageScript {
  std::string_view name;
  std::string_view source;
};

// The compiled-in table and scripts (generated at build time).
const EmbeddedTable& embedded_table();
std::span<const PageScript> page_scripts();

const EmbeddedEntry* find_entry(const EmbeddedTable& table, std::string_view path);
// Decoded bytes of the file, or nothing when absent or damaged.
std::optional<std::vector<uint8_t>> read_file(const EmbeddedTable& table, std::string_view path);
// Brotli-decodes `data` with 4096-byte pieces; nothing on any error.
std::optional<std::vector<uint8_t>> brotli_decode(std::span<const uint8_t> data);
// The three script hashes followed by the page's own list.
std::vector<HashSource> page_hash_sources(const EmbeddedTable& table, std::string_view path);

std::string percent_decode(std::string_view text);
// Media type by content (PNG, fonts) else by extension.
std::string media_type(std::string_view path, std::span<const uint8_t> bytes);

struct ServedFile {
  std::string path;  // the path found, "/…"
  std::vector<uint8_t> bytes;
  std::string media_type;
  bool is_html = false;
  std::string_view tag;  // its entry's content tag
};

// Resolves the path of a request URI (no query or fragment) the way the
// shell serves its page: trailing "/", percent-decoding, ".html",
// "/index.html" and finally the document itself.
std::optional<ServedFile> resolve_request(const EmbeddedTable& table, std::string_view uri_path);

}  // namespace ostrel
