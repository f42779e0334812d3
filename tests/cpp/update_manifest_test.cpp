#include <gtest/gtest.h>

#include "platform/update_manifest.h"

using namespace ostrel;

namespace {

const SemVer kCurrent = *SemVer::parse("0.9.0");

std::string manifest(const std::string& version, const std::string& platforms) {
    return R"({"version":")" + version + R"(","notes":"Corrections","pub_date":"2026-12-01T10:00:00Z","platforms":)" +
           platforms + "}";
}

const std::string kPlatforms =
    R"({"windows-x86_64":{"url":"https://u.example/w.exe","signature":"d2lu"},)"
    R"("linux-x86_64":{"url":"https://u.example/ostrel-setup","signature":"bGludXg="}})";

}  // namespace

TEST(UpdateManifest, OffersOnlyStrictlyNewerVersions) {
    auto r = evaluate_manifest(manifest("0.10.0", kPlatforms), kCurrent);
    ASSERT_TRUE(std::holds_alternative<std::optional<UpdateOffer>>(r)) << std::get<std::string>(r);
    const auto& offer = std::get<std::optional<UpdateOffer>>(r);
    ASSERT_TRUE(offer.has_value());
    EXPECT_EQ(offer->version, "0.10.0");
    EXPECT_EQ(offer->url, "https://u.example/ostrel-setup");
    EXPECT_EQ(offer->signature, "bGludXg=");
    EXPECT_EQ(offer->notes, "Corrections");
    EXPECT_EQ(offer->pub_date, "2026-12-01T10:00:00Z");

    for (const char* same_or_older : {"0.9.0", "0.8.9", "0.9.0-rc.1", "0.9.0+other"}) {
        auto n = evaluate_manifest(manifest(same_or_older, kPlatforms), kCurrent);
        ASSERT_TRUE(std::holds_alternative<std::optional<UpdateOffer>>(n)) << same_or_older;
        EXPECT_FALSE(std::get<std::optional<UpdateOffer>>(n).has_value()) << same_or_older;
    }
}

TEST(UpdateManifest, Errors) {
    const std::string cases[] = {
        "not json",
        "[]",
        R"({"platforms":{}})",
        R"({"version":10,"platforms":{}})",
        manifest("banana", kPlatforms),
        manifest("1.0.0", "[]"),
        R"({"version":"1.0.0"})",
        manifest("1.0.0", R"({"windows-x86_64":{"url":"https://u.example/w.exe","signature":"d2lu"}})"),
        manifest("1.0.0", R"({"linux-x86_64":{"signature":"bGludXg="}})"),
        manifest("1.0.0", R"({"linux-x86_64":{"url":"https://u.example/x"}})"),
        manifest("1.0.0", R"({"linux-x86_64":{"url":"","signature":"bGludXg="}})"),
        manifest("1.0.0", R"({"linux-x86_64":"https://u.example/x"})"),
    };
    for (const auto& c : cases) {
        auto r = evaluate_manifest(c, kCurrent);
        EXPECT_TRUE(std::holds_alternative<std::string>(r)) << c;
    }
}
