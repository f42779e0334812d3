#include <gtest/gtest.h>

#include "platform/semver.h"

using namespace ostrel;

TEST(SemVer, Order) {
    struct Case {
        const char* a;
        const char* b;
        int expected;  // sign of compare(a, b)
    };
    const Case cases[] = {
        {"0.10.0", "0.9.0", 1},
        {"0.1.0", "0.1.0", 0},
        {"0.1.1", "0.1.0", 1},
        {"1.0.0", "0.99.99", 1},
        {"10.0.0", "9.0.0", 1},
        {"1.0.0-alpha", "1.0.0", -1},
        {"1.0.0-alpha", "1.0.0-alpha.1", -1},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
        {"1.0.0-alpha.beta", "1.0.0-beta", -1},
        {"1.0.0-beta.2", "1.0.0-beta.11", -1},
        {"1.0.0-beta.11", "1.0.0-rc.1", -1},
        {"1.0.0-rc.1", "1.0.0", -1},
        {"1.0.0+build.5", "1.0.0", 0},
        {"0.2.0-rc.1", "0.1.0", 1},
        {"18446744073709551615.0.0", "1.0.0", 1},
    };
    for (const auto& c : cases) {
        auto a = SemVer::parse(c.a), b = SemVer::parse(c.b);
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        auto r = compare(*a, *b);
        int sign = r == std::strong_ordering::less ? -1 : r == std::strong_ordering::greater ? 1 : 0;
        EXPECT_EQ(sign, c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(is_newer(*a, *b), c.expected > 0) << c.a << " vs " << c.b;
    }
}

TEST(SemVer, RejectsMalformed) {
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "v1.2.3", "1.2.3-", "1.2.3-01",
                            "1.2.3-a..b", "1.2.3+", "1.2.x", "-1.2.3", " 1.2.3", "1.2.3 ", "1.2.3-a_b",
                            "18446744073709551616.0.0"})
        EXPECT_FALSE(SemVer::parse(bad).has_value()) << '"' << bad << '"';
}
