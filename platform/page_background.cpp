/*
 * Reads and writes the kept background as "#rrggbb". Parsing takes exactly seven characters and
 * builds each channel from one pair of hex digits; formatting writes them back in lower case.
 */
#include "platform/page_background.h"

#include <cstdio>

#include "context/hex.h"

namespace ostrel::platform {

std::optional<PageColour> parse_page_background(std::string_view text) {
    // Only one line break, after exactly seven characters, is dropped, so "#rrggbb\r\n" is
    // refused.
    if (text.size() == 8 && text.back() == '\n') text.remove_suffix(1);
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    std::uint8_t channel[3];
    for (int i = 0; i < 3; ++i) {
        const int hi = hex_digit(text[1 + 2 * i]), lo = hex_digit(text[2 + 2 * i]);
        if (hi < 0 || lo < 0) return std::nullopt;
        channel[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return PageColour{channel[0], channel[1], channel[2]};
}

std::string format_page_background(PageColour colour) {
    char text[8];
    // Eight bytes hold the seven characters and the terminator.
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.red, colour.green, colour.blue);
    return text;
}

}  // namespace ostrel::platform
