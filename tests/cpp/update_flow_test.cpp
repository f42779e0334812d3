// The shared update flow with a stand-in transport; the installer is
// signed at test time by the minisign tool.
#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/update_flow.h"
#include "platform/update_manifest.h"

namespace fs = std::filesystem;
using namespace ostrel;
using platform::Result;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Answers from a table of addresses; an address not in it fails. Records
// what was asked and with which limit.
struct FakeServer {
    std::map<std::string, std::string> files;
    std::vector<std::pair<std::string, std::uint64_t>> asked;
    UpdateFetch fetch() {
        return [this](const std::string& url, std::uint64_t limit, std::string& body) {
            asked.emplace_back(url, limit);
            auto it = files.find(url);
            if (it == files.end()) return Result::failure("unreachable " + url);
            body = it->second;
            return Result::success();
        };
    }
};

std::string manifest(const std::string& version) {
    return R"({"version":")" + version + R"(","notes":"n","pub_date":"d","platforms":)"
           R"({"linux-x86_64":{"url":"https://u.example/setup","signature":"c2ln"}}})";
}

class UpdateFlow : public ::testing::Test {
protected:
    static inline fs::path dir;
    static inline std::string installer = "installer bytes\n" + std::string(5000, 'x');
    static inline std::string key, signature, wrong_key;

    static void SetUpTestSuite() {
        dir = fs::temp_directory_path() / ("ostrel-update-flow-test-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::ofstream(dir / "file", std::ios::binary) << installer;
        const std::string d = "'" + dir.string() + "'";
        for (std::string command : {"minisign -G -W -p " + d + "/a.pub -s " + d + "/a.key",
                                    "minisign -G -W -p " + d + "/b.pub -s " + d + "/b.key",
                                    "minisign -S -s " + d + "/a.key -m " + d + "/file -x " + d + "/file.sig"})
            ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
        key = base64(slurp(dir / "a.pub"));
        wrong_key = base64(slurp(dir / "b.pub"));
        signature = base64(slurp(dir / "file.sig"));
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }
};

}  // namespace

TEST_F(UpdateFlow, CheckTakesTheFirstAddressThatAnswersWithAManifest) {
    FakeServer server;
    server.files["https://b.example/latest.json"] = "not json";
    server.files["https://c.example/latest.json"] = manifest("1.2.0");
    server.files["https://d.example/latest.json"] = manifest("9.0.0");
    UpdateSettings settings{{"https://a.example/latest.json", "https://b.example/latest.json",
                             "https://c.example/latest.json", "https://d.example/latest.json"}};
    std::optional<platform::UpdateInfo> update;
    ASSERT_TRUE(check_for_update(settings, "1.1.0", kUpdatePlatform, server.fetch(), update));
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->version, "1.2.0");
    EXPECT_EQ(update->current_version, "1.1.0");
    EXPECT_EQ(update->url, "https://u.example/setup");
    EXPECT_EQ(update->signature, "c2ln");
    ASSERT_EQ(server.asked.size(), 3u);
    EXPECT_EQ(server.asked[0].second, kMaxUpdateManifest);

    // Not newer: an answer, and no offer.
    update = platform::UpdateInfo{};
    ASSERT_TRUE(check_for_update(settings, "1.2.0", kUpdatePlatform, server.fetch(), update));
    EXPECT_FALSE(update.has_value());
}

TEST_F(UpdateFlow, CheckFailures) {
    FakeServer server;
    server.files["https://b.example/latest.json"] = manifest("2.0.0");
    std::optional<platform::UpdateInfo> update;
    // Every address fails: the last failure is told.
    Result r = check_for_update(UpdateSettings{{"https://a.example/x", "https://c.example/y"}}, "1.0.0",
                                kUpdatePlatform, server.fetch(), update);
    EXPECT_FALSE(r);
    EXPECT_EQ(r.message(), "unreachable https://c.example/y");
    // No address at all, a running version that is none, a manifest
    // naming no installer for this platform.
    EXPECT_FALSE(check_for_update(UpdateSettings{}, "1.0.0", kUpdatePlatform, server.fetch(), update));
    EXPECT_FALSE(check_for_update(UpdateSettings{{"https://b.example/latest.json"}}, "dev", kUpdatePlatform,
                                  server.fetch(), update));
    EXPECT_FALSE(check_for_update(UpdateSettings{{"https://b.example/latest.json"}}, "1.0.0", "windows-x86_64",
                                  server.fetch(), update));
    EXPECT_FALSE(update.has_value());
}

TEST_F(UpdateFlow, DownloadGivesOnlyVerifiedBytes) {
    FakeServer server;
    server.files["https://u.example/setup"] = installer;
    server.files["https://u.example/tampered"] = installer + "!";
    platform::UpdateInfo update{"2.0.0", "1.0.0", "", "", "https://u.example/setup", signature};
    std::string verified = "stale";
    ASSERT_TRUE(download_verified(UpdateSettings{{}, key}, update, server.fetch(), verified));
    EXPECT_EQ(verified, installer);
    ASSERT_EQ(server.asked.size(), 1u);
    EXPECT_EQ(server.asked[0].second, kMaxUpdateInstaller);

    struct Case {
        const char* name;
        std::string key, url, signature;
        bool downloads;
    } cases[] = {
        {"tampered bytes", key, "https://u.example/tampered", signature, true},
        {"another key", wrong_key, "https://u.example/setup", signature, true},
        {"unreachable", key, "https://u.example/gone", signature, true},
        {"no key", "", "https://u.example/setup", signature, false},
        {"malformed signature", key, "https://u.example/setup", "c2ln", false},
    };
    for (const Case& c : cases) {
        server.asked.clear();
        verified = "stale";
        update.url = c.url;
        update.signature = c.signature;
        EXPECT_FALSE(download_verified(UpdateSettings{{}, c.key}, update, server.fetch(), verified)) << c.name;
        EXPECT_TRUE(verified.empty()) << c.name;
        EXPECT_EQ(server.asked.size(), c.downloads ? 1u : 0u) << c.name;
    }
}
