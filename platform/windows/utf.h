#pragma once
// UTF-8 (the program's text) and UTF-16 (Windows' text), both ways.
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::windows_backend {

// Invalid UTF-8 becomes U+FFFD.
std::wstring widen(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view text);
// Nothing when `text` holds an unpaired surrogate.
std::optional<std::string> narrow_strict(std::wstring_view text);

}  // namespace ostrel::windows_backend
