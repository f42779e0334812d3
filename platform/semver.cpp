/*
 * Parses version text in three steps: first the build metadata after the first '+' is removed,
 * then the pre-release identifiers after the first '-' in what remains, and finally exactly three
 * numeric core parts are required. compare orders two parsed versions by their core numbers and
 * then by their pre-release lists; the build never counts.
 */
#include "platform/semver.h"

#include <charconv>

namespace ostrel {

namespace {

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool ident_chars(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    return true;
}

std::optional<std::uint64_t> number(std::string_view s) {
    // "01" is refused but "0" passes. from_chars fails on values beyond 64 bits, so
    // "18446744073709551616" is rejected.
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Always yields at least one piece. Leading, trailing or doubled separators yield empty pieces
// ("1..2" gives "1", "", "2"), and every caller rejects an empty piece.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        auto pos = s.find(sep, start);
        out.push_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
        if (pos == std::string_view::npos) break;
        start = pos + 1;
    }
    return out;
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
    SemVer v;
    // The build is cut first, so a '-' inside it ("1.0.0+a-b") is not read as a pre-release. An
    // empty build after '+' fails.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        std::string_view build = text.substr(plus + 1);
        for (auto id : split(build, '.'))
            if (!ident_chars(id)) return std::nullopt;
        v.build = std::string(build);
        text = text.substr(0, plus);
    }
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        for (auto id : split(text.substr(dash + 1), '.')) {
            if (!ident_chars(id)) return std::nullopt;
            // Refusing leading zeros in numeric identifiers lets compare order them by length
            // first.
            if (all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
            v.prerelease.emplace_back(id);
        }
        text = text.substr(0, dash);
    }
    auto parts = split(text, '.');
    if (parts.size() != 3) return std::nullopt;
    auto a = number(parts[0]), b = number(parts[1]), c = number(parts[2]);
    if (!a || !b || !c) return std::nullopt;
    v.major = *a;
    v.minor = *b;
    v.patch = *c;
    return v;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    if (a.prerelease.empty() && b.prerelease.empty()) return std::strong_ordering::equal;
    if (a.prerelease.empty()) return std::strong_ordering::greater;
    if (b.prerelease.empty()) return std::strong_ordering::less;
    // Numeric identifiers are compared as digit strings, so any length works without overflow:
    // rc.9 < rc.10. A numeric identifier comes before a word: alpha.1 < alpha.beta.
    for (std::size_t i = 0; i < a.prerelease.size() && i < b.prerelease.size(); ++i) {
        const auto& x = a.prerelease[i];
        const auto& y = b.prerelease[i];
        bool xn = all_digits(x), yn = all_digits(y);
        if (xn && yn) {
            // No leading zeros: a longer number is larger.
            if (auto c = x.size() <=> y.size(); c != 0) return c;
            if (auto c = x.compare(y) <=> 0; c != 0) return c;
        } else if (xn != yn) {
            return xn ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = x.compare(y) <=> 0; c != 0) {
            return c;
        }
    }
    // When all shared identifiers are equal, the longer list is newer: 1.0.0-alpha <
    // 1.0.0-alpha.1.
    return a.prerelease.size() <=> b.prerelease.size();
}

}  // namespace ostrel
