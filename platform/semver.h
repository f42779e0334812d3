// Semantic versions (MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]) and their order.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> prerelease;  // dot-separated identifiers
    std::string build;                    // ignored by the order

    static std::optional<SemVer> parse(std::string_view text);
};

// Precedence: numeric parts numerically; a pre-release is older than its
// release; pre-release identifiers compare numerically when both are
// numeric, numeric before alphanumeric, otherwise byte-wise; a longer list
// wins when all shared identifiers are equal. Build metadata plays no part.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

inline bool is_newer(const SemVer& candidate, const SemVer& current) {
    return compare(candidate, current) == std::strong_ordering::greater;
}

}  // namespace ostrel
