// The page background kept between runs: only an exact "#rrggbb" (as the
// shell writes it) is taken back; anything else in the file is ignored.
#include "platform/page_background.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

using ostrel::platform::format_page_background;
using ostrel::platform::PageColour;
using ostrel::platform::parse_page_background;

TEST(PageBackground, ReadsBackOnlyWhatItWrote) {
    for (const char* text : {"#131315", "#fcfcfd", "#000000", "#FFFFFF"}) {
        auto colour = parse_page_background(text);
        ASSERT_TRUE(colour) << text;
        std::string lower = text;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(format_page_background(*colour), lower) << text;
    }
    EXPECT_EQ(parse_page_background("#13a4fe"), (PageColour{0x13, 0xa4, 0xfe}));
    EXPECT_TRUE(parse_page_background("#131315\n"));
    for (const char* bad : {"", "#", "131315", "#13131", "#1313150", "#12345g", "rgb(1,2,3)", "#131315\n\n",
                            " #131315", "#131315 "})
        EXPECT_FALSE(parse_page_background(bad)) << bad;
    EXPECT_FALSE(parse_page_background(std::string_view("#1313\0" "15", 7)));
}
