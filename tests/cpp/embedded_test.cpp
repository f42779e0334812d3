// The compiled-in page: lookups, request paths and their fallbacks, damaged
// entries, media types, and the security policy with the scripts' hashes.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <map>

#include "build_config.h"
#include "context/app_context.h"
#include "context/content_tag.h"
#include "context/embedded.h"
#include "context/ipc_origins.h"
#include "context/phf.h"
#include "context/policy.h"
#include "context/serving.h"

namespace {

using namespace ostrel;

// The paths the real table must hold, in no particular order; the first test looks each up and
// decodes it.
const std::vector<std::string> kTwelve = {
    "/crypto.js", "/fonts/OFL.txt", "/icons/badge-96.png", "/icons/maskable-512.png",
    "/config.js", "/icons/icon.svg", "/index.html", "/icons/icon-192.png",
    "/icons/icon-512.png", "/fonts/geist.woff2", "/style.css", "/app.js",
};

// Absent data becomes a marker text, so a failed read shows in messages and is never equal to real
// content.
std::string text_of(const std::optional<std::vector<uint8_t>>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<absent>");
}

std::vector<uint8_t> compress(const std::string& s) {
  // Room for the worst case plus a margin; size is passed in and out, coming back as the bytes
  // written, so the vector is trimmed to it.
  size_t size = BrotliEncoderMaxCompressedSize(s.size()) + 16;
  std::vector<uint8_t> out(size);
  // Quality 5 and a window of 22 bits, generic mode.
  EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, s.size(),
                                    reinterpret_cast<const uint8_t*>(s.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// A table of our own, built the way the generator builds the real one.
struct TestTable {
  std::vector<std::string> paths;
  std::vector<std::vector<uint8_t>> blobs;
  std::vector<std::string> tags;
  std::vector<EmbeddedEntry> entries;
  PhfLayout layout;
  EmbeddedTable table;

  explicit TestTable(const std::map<std::string, std::string>& files,
                     const std::map<std::string, std::vector<uint8_t>>& raw = {}) {
    // Paths from files first, then from raw, both in key order; the layout is built over that
    // order and slot_of maps each index to its slot.
    for (const auto& [p, _] : files) paths.push_back(p);
    for (const auto& [p, _] : raw) paths.push_back(p);
    layout = *build_phf(paths);
    blobs.resize(paths.size());
    tags.resize(paths.size());
    entries.resize(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
      auto f = files.find(paths[i]);
      // Entries from files are compressed and tagged; raw entries are stored exactly as given with
      // an empty tag, so a test can place damaged or untagged blobs.
      blobs[i] = f != files.end() ? compress(f->second) : raw.at(paths[i]);
      if (f != files.end()) tags[i] = content_tag(f->second);
    }
    // Each entry goes to the slot the perfect hash gives its path, so lookups find it by hashing
    // the path.
    for (size_t i = 0; i < paths.size(); ++i) entries[layout.slot_of[i]] = {paths[i], blobs[i], tags[i]};
    // The table takes the hash key and displacements from the layout, since a lookup needs both to
    // compute a slot.
    table.key = layout.key;
    table.disps = layout.disps;
    table.entries = entries;
  }
};

TEST(EmbeddedTable, HoldsExactlyTheTwelvePathsAndDecodesThem) {
  const EmbeddedTable& t = embedded_table();
  // Exactly the twelve shipped files, no more.
  ASSERT_EQ(t.entries.size(), 12u);
  // sodium_init returns 0, or 1 when already done, and -1 on failure, so anything at or above 0 is
  // ready.
  ASSERT_GE(sodium_init(), 0);
  for (const std::string& p : kTwelve) {
    ASSERT_NE(find_entry(t, p), nullptr) << p;
    ASSERT_TRUE(read_file(t, p)) << p;
    // Each carries the tag of its content, for the engine's checks.
    EXPECT_EQ(find_entry(t, p)->tag, content_tag(text_of(read_file(t, p)))) << p;
  }
  // The document is real HTML, so a mix-up with another file shows here.
  EXPECT_NE(text_of(read_file(t, "/index.html")).find("<html"), std::string::npos);
  // The configuration module names the configured server, the first-run
  // start at login switch and the desktop the build is for.
  const auto origins = *server_origins(OSTREL_SERVER_URL);
#ifdef _WIN32
  const std::string platform = "windows";
#else
  const std::string platform = "linux";
#endif
  // config.js is produced from the build settings, so the expected text is rebuilt from the same
  // server URL, first-run flag and target desktop.
  EXPECT_EQ(text_of(read_file(t, "/config.js")),
            "export const SERVER = \"" + origins.http + "\";\n" +
                "export const AUTOSTART_AT_FIRST_RUN = " + (OSTREL_AUTOSTART_AT_FIRST_RUN ? "true" : "false") + ";\n" +
                "export const PLATFORM = \"" + platform + "\";\n");
  // find_entry is exact: case, a missing or extra character, a missing leading slash, a trailing
  // slash, an empty path and the bare root all miss; fallbacks belong to resolve_request only.
  for (const char* miss : {"/Index.html", "/index.htm", "/index.html ", "index.html", "/INDEX.HTML", "",
                           "/", "/app.js/", "/fonts/geist.woff"}) {
    EXPECT_EQ(find_entry(t, miss), nullptr) << miss;
  }
}

TEST(EmbeddedTable, ScriptHashesMatchTheShippedScripts) {
  ASSERT_GE(sodium_init(), 0);
  const EmbeddedTable& t = embedded_table();
  // One hash for each of the three shipped scripts.
  ASSERT_EQ(t.script_hashes.size(), 3u);
  // The scripts as compiled into the program, in the policy's order.
  const char* order[] = {"/config.js", "/crypto.js", "/app.js"};
  for (int i = 0; i < 3; ++i) {
    // The hash is over the decoded script text, as the page receives it.
    const std::string bytes = text_of(read_file(t, order[i]));
    ASSERT_NE(bytes, "<absent>");
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char b64[64];
    // Base64 with padding, as the policy's sha256 sources use.
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    EXPECT_EQ(t.script_hashes[i].text, std::string("'sha256-") + b64 + "'") << order[i];
    // 32 bytes give 44 base64 characters; the opening 'sha256- and the closing quote add 9, making
    // 53.
    EXPECT_EQ(t.script_hashes[i].text.size(), 53u);
    EXPECT_EQ(t.script_hashes[i].kind, HashSource::Kind::Script);
  }
  // A named page and an unknown one get the same three hashes.
  EXPECT_EQ(page_hash_sources(t, "/index.html").size(), 3u);
  EXPECT_EQ(page_hash_sources(t, "/other.html").size(), 3u);
}

TEST(Policy, TextOfTheShippedDocument) {
  const EmbeddedTable& t = embedded_table();
  const AppContext ctx = build_app_context(t, page_scripts(), 0, 0);
  const auto origins = *server_origins(OSTREL_SERVER_URL);
  // connect-src lists the page's own origin, then the IPC origins, then the server in its http and
  // socket forms, in that order.
  std::string connect = "connect-src 'self'";
  for (auto o : kIpcOrigins) connect += " " + std::string(o);
  connect += " " + origins.http + " " + origins.ws;
  // The hashes go into script-src in the table's order, each after one blank.
  const std::string hashes = " " + std::string(t.script_hashes[0].text) + " " +
                             std::string(t.script_hashes[1].text) + " " + std::string(t.script_hashes[2].text);
  EXPECT_EQ(policy_with_hashes(ctx.config.csp, page_hash_sources(t, "/index.html")),
            "default-src 'self'; script-src 'self'" + hashes +
                "; style-src 'self'; img-src 'self' data: blob:; media-src 'self' blob:; font-src 'self'; " +
                connect + "; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
  // The updater asks the same server, at /app/latest.json.
  EXPECT_EQ(ctx.config.updater.endpoints, std::vector<std::string>{origins.http + "/app/latest.json"});
}

TEST(Policy, ServerOriginsAndTheirSocketTwins) {
  struct Case {
    const char* url;
    const char* http;
    const char* ws;
  } cases[] = {
      {"https://chat.example.org", "https://chat.example.org", "wss://chat.example.org"},
      {"https://chat.example.org:8443/", "https://chat.example.org:8443", "wss://chat.example.org:8443"},
      {"http://127.0.0.1:8787", "http://127.0.0.1:8787", "ws://127.0.0.1:8787"},
  };
  for (const Case& c : cases) {
    auto o = server_origins(c.url);
    ASSERT_TRUE(o) << c.url;
    EXPECT_EQ(o->http, c.http);
    EXPECT_EQ(o->ws, c.ws);
  }
  // Refused: a scheme other than http or https, no scheme, no host, and user info before the host.
  for (const char* bad : {"ftp://x", "chat.example.org", "https://", "https://user@host"}) {
    EXPECT_FALSE(server_origins(bad)) << bad;
  }
  // A style hash lands in style-src, as script hashes do in script-src.
  const HashSource style{HashSource::Kind::Style, "'sha256-s'"};
  const std::string base = base_policy(*server_origins("https://a.b"), {});
  EXPECT_NE(policy_with_hashes(base, std::span(&style, 1)).find("style-src 'self' 'sha256-s';"),
            std::string::npos);
}

TEST(RequestPaths, ResolveWithFallbacks) {
  // A small table: files that exist as named, one with a blank in its name, and two that only the
  // .html and folder index fallbacks reach.
  TestTable t({{"/index.html", "DOC"},
               {"/app.js", "APP"},
               {"/fonts/OFL.txt", "OFL"},
               {"/a b.txt", "SPACED"},
               {"/guide.html", "GUIDE"},
               {"/docs/index.html", "DOCS"}});
  struct Case {
    const char* request;
    const char* served_path;
    const char* body;
  } cases[] = {
      {"/", "/index.html", "DOC"},
      {"", "/index.html", "DOC"},
      {"/index.html", "/index.html", "DOC"},
      {"/app.js", "/app.js", "APP"},
      {"/app.js/", "/app.js", "APP"},  // one trailing "/" is dropped
      {"/fonts/OFL.txt", "/fonts/OFL.txt", "OFL"},
      {"/fonts/%4FFL.txt", "/fonts/OFL.txt", "OFL"},
      {"/a%20b.txt", "/a b.txt", "SPACED"},
      {"/guide", "/guide.html", "GUIDE"},
      {"/docs", "/docs/index.html", "DOCS"},
      {"/docs/", "/docs/index.html", "DOCS"},
      {"/App.js", "/index.html", "DOC"},  // case matters
      {"/missing/file.css", "/index.html", "DOC"},
      {"/%zz", "/index.html", "DOC"},
      {"/app.js//", "/index.html", "DOC"},  // only one "/" is dropped
      {"/../app.js", "/index.html", "DOC"},
  };
  // The table shows the order of resolution: empty or / give the document; percent escapes are
  // decoded; one trailing slash is dropped; a missing .html or /index.html is tried; anything
  // unresolved, badly escaped or climbing with .. falls back to /index.html.
  for (const Case& c : cases) {
    auto f = resolve_request(t.table, c.request);
    ASSERT_TRUE(f) << c.request;
    EXPECT_EQ(f->path, c.served_path) << c.request;
    EXPECT_EQ(std::string(f->bytes.begin(), f->bytes.end()), c.body) << c.request;
    // is_html follows the path actually served, so a fallback to the document counts as HTML.
    EXPECT_EQ(f->is_html, f->path.ends_with(".html")) << c.request;
  }
}

TEST(RequestPaths, DamagedEntryCountsAsAbsent) {
  std::vector<uint8_t> good = compress("APP");
  // Four kinds of damage: cut short, not compressed data at all, bytes after the end of the
  // stream, and empty.
  std::vector<uint8_t> truncated(good.begin(), good.end() - 1);
  std::vector<uint8_t> garbage = {0xff, 0xff, 0xff, 0xff, 0x00, 0x01};
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0x42);
  TestTable t({{"/index.html", "DOC"}},
              {{"/app.js", truncated}, {"/style.css", garbage}, {"/crypto.js", trailing}, {"/empty.js", {}}});
  for (const char* p : {"/app.js", "/style.css", "/crypto.js", "/empty.js"}) {
    // The entry is found but cannot be read, so resolution treats it as absent and serves the
    // document.
    EXPECT_NE(find_entry(t.table, p), nullptr) << p;
    EXPECT_FALSE(read_file(t.table, p)) << p;
    auto f = resolve_request(t.table, p);
    ASSERT_TRUE(f) << p;
    EXPECT_EQ(f->path, "/index.html") << p;
  }
  // With the document itself damaged nothing can be served.
  TestTable broken({}, {{"/index.html", garbage}});
  // With the document itself unreadable there is nothing left to fall back to.
  EXPECT_FALSE(resolve_request(broken.table, "/"));
}

std::string header(const PageResponse& r, const std::string& name) {
  for (const auto& [n, v] : r.headers)
    if (n == name) return v;
  return "<none>";
}

TEST(PageResponses, StatusHeadersAndBodyByAddress) {
  const EmbeddedTable& t = embedded_table();
  // The real table and scripts, with the same zero icon sizes main passes.
  const AppContext ctx = build_app_context(t, page_scripts(), 0, 0);
  const std::string origin = "https://ostrel.localhost";
  // The document's policy is the configured one with the page's script hashes added.
  const std::string policy = policy_with_hashes(ctx.config.csp, page_hash_sources(t, "/index.html"));
  const std::string document = text_of(read_file(t, "/index.html"));
  struct Case {
    std::string url;
    int status;
    const char* type;
    bool policy;
    std::string body;  // empty: not checked
  } cases[] = {
      {origin + "/index.html", 200, "text/html", true, document},
      {origin + "/", 200, "text/html", true, document},
      {origin + "/?room=3#end", 200, "text/html", true, document},
      // A path that names no file gets the document, as the page's own
      // navigation (query and fragment only) relies on.
      {origin + "/nope", 200, "text/html", true, document},
      {origin + "/app.js?v=1", 200, "text/javascript", false, text_of(read_file(t, "/app.js"))},
      {origin + "/fonts/geist.woff2", 200, "application/font-woff", false, ""},
      {origin + "/icons/icon-192.png", 200, "image/png", false, ""},
      {origin + "/style%2Ecss", 200, "text/css", false, ""},
      // Anything that is not exactly under our origin.
      {"https://evil.example/index.html", 404, nullptr, false, ""},
      {origin + ".evil.example/index.html", 404, nullptr, false, ""},
      {origin + ":444/index.html", 404, nullptr, false, ""},
      {"http://ostrel.localhost/index.html", 404, nullptr, false, ""},
      {origin, 404, nullptr, false, ""},
      {"", 404, nullptr, false, ""},
  };
  for (const Case& c : cases) {
    // Only URLs under exactly the given origin, with scheme, host and port all matching, get 200;
    // query and fragment play no part in choosing the file.
    const PageResponse r = respond_to_page_request(ctx, c.url, origin);
    EXPECT_EQ(r.status, c.status) << c.url;
    // A 404 carries nothing: no body and no headers.
    if (c.status != 200) {
      EXPECT_TRUE(r.body.empty()) << c.url;
      EXPECT_TRUE(r.headers.empty()) << c.url;
      continue;
    }
    EXPECT_EQ(header(r, "Content-Type"), c.type) << c.url;
    EXPECT_EQ(header(r, "Cache-Control"), "no-cache") << c.url;
    // Only HTML responses carry the security policy.
    EXPECT_EQ(header(r, "Content-Security-Policy"), c.policy ? policy : "<none>") << c.url;
    if (!c.body.empty()) EXPECT_EQ(std::string(r.body.begin(), r.body.end()), c.body) << c.url;
  }
}

// The engine may keep a file but checks it before each use: the copy a
// build made is used again only while the file is the same, so a new
// build's files are the ones used.
TEST(PageResponses, KeptCopiesAreUsedOnlyWhileTheirFileIsTheSame) {
  const std::string origin = "https://ostrel.localhost";
  const std::map<std::string, std::string> files = {{"/index.html", "<!doctype html><p>v1"}, {"/app.js", "let v = 1;"}};
  TestTable build(files);
  AppContext ctx = build_app_context(build.table, {}, 0, 0);
  const PageResponse app = respond_to_page_request(ctx, origin + "/app.js", origin);
  const std::string tag = header(app, "ETag");
  // The ETag is the content tag in double quotes.
  EXPECT_EQ(tag, "\"" + content_tag("let v = 1;") + "\"");
  EXPECT_EQ(header(app, "Cache-Control"), "no-cache");
  // A held tag matches as is, weak with W/, inside a list, or as *; each gets 304 with the tag and
  // no-cache but no body.
  for (const std::string& held : {tag, "W/" + tag, "\"other\", " + tag, std::string("*")}) {
    const PageResponse again = respond_to_page_request(ctx, origin + "/app.js?x", origin, held);
    EXPECT_EQ(again.status, 304) << held;
    EXPECT_TRUE(again.body.empty()) << held;
    EXPECT_EQ(header(again, "ETag"), tag) << held;
    EXPECT_EQ(header(again, "Cache-Control"), "no-cache") << held;
  }
  // Another tag, the tag missing its opening quote, or an empty value all get the full file.
  for (const std::string& held : {std::string("\"other\""), tag.substr(1), std::string("")})
    EXPECT_EQ(respond_to_page_request(ctx, origin + "/app.js", origin, held).status, 200) << held;

  // The next build changes app.js: the copy kept from this one is not used.
  std::map<std::string, std::string> changed = files;
  changed["/app.js"] = "let v = 2;";
  TestTable next(changed);
  const AppContext next_ctx = build_app_context(next.table, {}, 0, 0);
  // The old tag against the new build: the contents differ, so the tags differ and the file is
  // sent in full.
  const PageResponse fresh = respond_to_page_request(next_ctx, origin + "/app.js", origin, tag);
  EXPECT_EQ(fresh.status, 200);
  EXPECT_EQ(std::string(fresh.body.begin(), fresh.body.end()), "let v = 2;");
  EXPECT_NE(header(fresh, "ETag"), tag);

  // The document's tag names its policy too: the same file under another
  // policy is sent again (a path that names no file gets the document and
  // its tag).
  const std::string doc_tag = header(respond_to_page_request(ctx, origin + "/", origin), "ETag");
  // /nope is served the document, so the document's tag answers for it too.
  EXPECT_EQ(respond_to_page_request(ctx, origin + "/nope", origin, doc_tag).status, 304);
  // Only the policy changes here, yet the document's tag changes with it.
  ctx.config.csp += "; upgrade-insecure-requests";
  const PageResponse other_policy = respond_to_page_request(ctx, origin + "/index.html", origin, doc_tag);
  EXPECT_EQ(other_policy.status, 200);
  EXPECT_NE(header(other_policy, "ETag"), doc_tag);

  // A file without a tag is never kept.
  TestTable untagged({}, {{"/index.html", compress("<p>")}});
  const AppContext untagged_ctx = build_app_context(untagged.table, {}, 0, 0);
  const PageResponse r = respond_to_page_request(untagged_ctx, origin + "/", origin, "*");
  EXPECT_EQ(r.status, 200);
  // Without a tag the response is marked no-store and has no ETag, even against *.
  EXPECT_EQ(header(r, "Cache-Control"), "no-store");
  EXPECT_EQ(header(r, "ETag"), "<none>");
}

TEST(PageResponses, BlobsOfOurPageOnly) {
  const std::string origin = "https://ostrel.localhost";
  // A blob URL of our page: blob: then the origin, then a slash and an id.
  EXPECT_TRUE(is_page_blob("blob:https://ostrel.localhost/4f1c-77", origin));
  for (const char* other : {"blob:https://evil.example/4f1c", "blob:https://ostrel.localhost.evil.example/4f1c",
                            "blob:https://ostrel.localhost", "https://ostrel.localhost/4f1c", "blob:null/4f1c",
                            "data:text/plain,x", ""})
    EXPECT_FALSE(is_page_blob(other, origin)) << other;
}

TEST(PageResponses, PermissionsNameTheOriginWithOrWithoutItsSlash) {
  const std::string origin = "https://ostrel.localhost";
  // Exactly the origin, with or without one trailing slash; a path, a double slash, a trailing
  // dot, another host, a port, another scheme or upper case all fail.
  EXPECT_TRUE(is_page_origin("https://ostrel.localhost", origin));
  EXPECT_TRUE(is_page_origin("https://ostrel.localhost/", origin));
  for (const char* other : {"https://ostrel.localhost/index.html", "https://ostrel.localhost//", "https://ostrel.localhost.",
                            "https://ostrel.localhost.evil.example", "https://ostrel.localhost:444",
                            "http://ostrel.localhost", "HTTPS://OSTREL.LOCALHOST", "https://ostrel.localhos", ""})
    EXPECT_FALSE(is_page_origin(other, origin)) << other;
  // Two empty texts are not a match.
  EXPECT_FALSE(is_page_origin("", ""));
}

TEST(PageResponses, UnreadableDocumentIsNotFound) {
  TestTable broken({}, {{"/index.html", {0xff, 0xff, 0xff, 0x00}}});
  const AppContext ctx = build_app_context(broken.table, {}, 0, 0);
  EXPECT_EQ(respond_to_page_request(ctx, "ostrel://localhost/nope", "ostrel://localhost").status, 404);
}

TEST(RequestPaths, LargeFilesDecodeAcrossManyPieces) {
  std::string big;
  // Over 300,000 bytes of varied text, which must come back whole, byte for byte.
  for (int i = 0; big.size() < 300000; ++i) big += std::to_string(i * 7919) + ",";
  TestTable t({{"/index.html", big}});
  EXPECT_EQ(text_of(read_file(t.table, "/index.html")), big);
}

TEST(MediaTypes, ByContentThenExtension) {
  // The leading bytes of a PNG and a WOFF2 file, since the type is judged by content before the
  // extension.
  const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0};
  const std::vector<uint8_t> woff2 = {'w', 'O', 'F', '2', 0, 1};
  const std::vector<uint8_t> text = {'h', 'i'};
  EXPECT_EQ(media_type("/icons/icon-192.png", png), "image/png");
  // The PNG signature wins over the .txt extension.
  EXPECT_EQ(media_type("/x.txt", png), "image/png");
  // WOFF2 content is reported as application/font-woff.
  EXPECT_EQ(media_type("/fonts/geist.woff2", woff2), "application/font-woff");
  EXPECT_EQ(media_type("/index.html", text), "text/html");
  EXPECT_EQ(media_type("/app.js", text), "text/javascript");
  EXPECT_EQ(media_type("/style.css", text), "text/css");
  EXPECT_EQ(media_type("/icons/icon.svg", text), "image/svg+xml");
  EXPECT_EQ(media_type("/fonts/OFL.txt", text), "text/plain");
  // No known signature and no known extension: generic binary.
  EXPECT_EQ(media_type("/blob", text), "application/octet-stream");
}

TEST(PerfectHash, EveryTextGetsItsOwnSlot) {
  // Table sizes from one to 40 texts, the twelve of the real table among them.
  for (size_t n : {1u, 2u, 12u, 40u}) {
    std::vector<std::string> texts;
    for (size_t i = 0; i < n; ++i) texts.push_back("/file-" + std::to_string(i));
    auto layout = build_phf(texts);
    ASSERT_TRUE(layout) << n;
    std::vector<bool> seen(n, false);
    for (size_t i = 0; i < n; ++i) {
      // The slot recomputed from key and displacements must match the one the builder recorded,
      // and no two texts may share a slot.
      const size_t slot = phf_slot(layout->key, layout->disps, n, texts[i]);
      EXPECT_EQ(slot, layout->slot_of[i]);
      EXPECT_FALSE(seen[slot]);
      seen[slot] = true;
    }
  }
}

}  // namespace
