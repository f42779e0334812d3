#pragma once
// Windows command lines and the addresses handed to the default browser.
// Pure text; no Windows headers.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::windows_backend {

// One argument quoted so that CommandLineToArgvW (and the C runtime) read
// it back unchanged.
std::wstring quote_argument(std::wstring_view arg);
// The program and its arguments as one command line.
std::wstring command_line(std::wstring_view program, const std::vector<std::wstring>& args);

// The address to hand to the default browser: only an absolute http: or
// https: address with a host (the scheme in any letter case), with every
// byte that could end or extend the browser's argument (blanks, quotes,
// control characters, non-ASCII, <>^`{|}) percent-encoded and "\" read
// as "/", as browsers read it. Nothing when the address is not one of those.
std::optional<std::string> browser_address(std::string_view url);

}  // namespace ostrel::windows_backend
