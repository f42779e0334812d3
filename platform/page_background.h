#pragma once
// The page's last background, kept between runs so that the next start's
// window opens in it: the page reports its background as its theme colour
// (the "theme-color" meta element, which follows its light or dark theme),
// and the shell keeps it in a file as "#rrggbb". Each backend gives it to
// its window and web view before the page has painted anything.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::platform {

struct PageColour {
    std::uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const PageColour&) const = default;
};

// The colour of an exact "#rrggbb" (a final line break allowed, as a file
// may end), or nothing: nothing else is taken from the file or the page.
std::optional<PageColour> parse_page_background(std::string_view text);
// "#rrggbb", in lower case.
std::string format_page_background(PageColour colour);

}  // namespace ostrel::platform
