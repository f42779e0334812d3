// The page background kept between runs: only an exact "#rrggbb" (as the
// shell writes it) is taken back; anything else in the file is ignored.
#include "platform/linux/page_background.h"

#include <gtest/gtest.h>

#include <string>

using ostrel::linux_backend::format_page_background;
using ostrel::linux_backend::parse_page_background;

TEST(PageBackground, ReadsBackOnlyWhatItWrote) {
    for (const char* text : {"#131315", "#fcfcfd", "#000000", "#FFFFFF"}) {
        auto colour = parse_page_background(text);
        ASSERT_TRUE(colour) << text;
        EXPECT_EQ(colour->alpha, 1.0);
        std::string lower = text;
        for (char& c : lower) c = g_ascii_tolower(c);
        EXPECT_EQ(format_page_background(*colour), lower) << text;
    }
    EXPECT_TRUE(parse_page_background("#131315\n"));
    for (const char* bad : {"", "#", "131315", "#13131", "#1313150", "#12345g", "rgb(1,2,3)", "#131315\n\n",
                            " #131315", "#131315 "})
        EXPECT_FALSE(parse_page_background(bad)) << bad;
    EXPECT_FALSE(parse_page_background(std::string_view("#1313\0" "15", 7)));
}
