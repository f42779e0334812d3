#pragma once
// The page's last background on Windows (platform/page_background.h), kept
// in a file of the web view's data folder: read at start, written again
// whenever the page reports another one.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/page_background.h"

namespace ostrel::windows_backend {

class KeptBackground {
public:
    // Reads `file`; an empty path keeps nothing.
    explicit KeptBackground(std::wstring file);
    const std::optional<platform::PageColour>& colour() const { return colour_; }
    // The page reports `text` as its background: its colour when it is
    // one, kept in the file when it changed (written whole or not at all;
    // a failure only costs the next start its first frame).
    std::optional<platform::PageColour> take(std::string_view text);

private:
    std::wstring file_;
    std::optional<platform::PageColour> colour_;
};

COLORREF to_colorref(platform::PageColour colour);
// The colour as WEBVIEW2_DEFAULT_BACKGROUND_COLOR takes it: opaque ARGB in
// hexadecimal ("FF131315").
std::wstring runtime_background_text(platform::PageColour colour);

}  // namespace ostrel::windows_backend
