#include "platform/windows/command_line.h"

#include <cctype>

namespace ostrel::windows_backend {

std::wstring quote_argument(std::wstring_view arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(arg);
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count double before a quote, which is escaped.
        if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
        else out.append(backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');  // before the closing quote
    out.push_back(L'"');
    return out;
}

std::wstring command_line(std::wstring_view program, const std::vector<std::wstring>& args) {
    // The program path is read up to the next quote, without escapes: a
    // path holds no quote.
    std::wstring out = L"\"" + std::wstring(program) + L"\"";
    for (const auto& a : args) {
        out.push_back(L' ');
        out += quote_argument(a);
    }
    return out;
}

std::optional<std::string> browser_address(std::string_view url) {
    size_t colon = url.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string scheme(url.substr(0, colon));
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "http" && scheme != "https") return std::nullopt;
    // Browsers read "\" as "/" in http(s) addresses; so do we, and the
    // browser's argument never ends in a backslash that escapes its quote.
    std::string slashed(url.substr(colon + 1));
    for (char& c : slashed)
        if (c == '\\') c = '/';
    std::string_view rest = slashed;
    if (rest.substr(0, 2) != "//") return std::nullopt;
    // The authority: up to the path, query or fragment; the host follows
    // any user information and comes before a port.
    std::string_view authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    std::string_view host = authority;
    if (!host.empty() && host[0] == '[') host = host.substr(0, host.find(']') + 1);
    else host = host.substr(0, host.find(':'));
    if (host.empty() || host == "[") return std::nullopt;

    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = scheme + ":";
    for (char ch : rest) {
        unsigned char c = static_cast<unsigned char>(ch);
        bool escape = c <= 0x20 || c >= 0x7F || std::string_view("\"<>^`{|}").find(ch) != std::string_view::npos;
        if (escape) {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

}  // namespace ostrel::windows_backend
