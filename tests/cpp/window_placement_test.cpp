// Where the window first opens: 1200 × 800 logical pixels where that fits
// the monitor's work area with the frame, else the largest size that fits,
// never below 380 × 520 where the work area holds that, centred and never
// above or left of the work area; on a smaller work area the smallest size
// yields to it.
// Built for both platforms.
#include <gtest/gtest.h>

#include "platform/placement.h"

namespace {

using namespace ostrel::platform;

// Sizes in logical pixels at 96 dpi; the least at 144 dpi is 570 × 780.
constexpr PixelSize kWanted{1200, 800}, kLeast{380, 520};

// The placement includes the frame: 1200 × 800 plus a 16 × 39 frame gives 1216 × 839, centred in
// 1920 × 1040 at x 352 and y 100, the half pixel dropped.
TEST(WindowPlacement, TheAskedSizeWhereItFitsElseTheLargestThatFits) {
    const struct Case {
        const char* what;
        // Given as left, top, right, bottom: {0, 48, 1366, 768} is 1366 × 720 starting 48 pixels
        // down.
        ScreenArea work;
        unsigned dpi;
        PixelSize frame;
        // Width and height are cut to the work area each on its own, so the shape is not kept; at
        // 125 % the window is 1520 wide but only 1040 tall.
        Placement expected;
    } cases[] = {
        {"1920 × 1080, 100 %: as asked", {0, 0, 1920, 1040}, 96, {16, 39}, {352, 100, 1216, 839}},
        {"1366 × 768, 100 %: as tall as the work area", {0, 0, 1366, 728}, 96, {16, 39}, {75, 0, 1216, 728}},
        {"1920 × 1080, 125 %", {0, 0, 1920, 1040}, 120, {20, 49}, {200, 0, 1520, 1040}},
        {"1920 × 1080, 150 %", {0, 0, 1920, 1040}, 144, {24, 59}, {48, 0, 1824, 1040}},
        {"1366 × 768, 150 %: as wide and as tall as the work area",
         {0, 0, 1366, 728}, 144, {24, 59}, {0, 0, 1366, 728}},
        {"taskbar above: below it", {0, 48, 1366, 768}, 96, {16, 39}, {75, 48, 1216, 720}},
        {"a monitor left of the primary one", {-1920, 0, 0, 1040}, 96, {16, 39}, {-1568, 100, 1216, 839}},
        {"a work area smaller than the least: the whole of it", {100, 50, 400, 450}, 96, {16, 39},
         {100, 50, 300, 400}},
        {"1024 × 480, 100 %: as tall as the work area", {0, 0, 1024, 480}, 96, {10, 30}, {0, 0, 1024, 480}},
    };
    for (const Case& c : cases) {
        const Placement p = first_placement(c.work, c.dpi, c.frame, kWanted, kLeast);
        EXPECT_EQ(p.x, c.expected.x) << c.what;
        EXPECT_EQ(p.y, c.expected.y) << c.what;
        EXPECT_EQ(p.width, c.expected.width) << c.what;
        EXPECT_EQ(p.height, c.expected.height) << c.what;
    }
}

// This size excludes the frame: at 150 % the least height 780 plus a 59 frame exceeds 728, leaving
// 728 − 59 = 669.
TEST(WindowPlacement, TheSmallestSizeYieldsToASmallerWorkArea) {
    const struct Case {
        const char* what;
        ScreenArea work;
        unsigned dpi;
        PixelSize frame;
        // When the frame alone is larger than the work area, each side still gets at least one
        // pixel.
        PixelSize expected;
    } cases[] = {
        {"1920 × 1080, 100 %: the least as asked", {0, 0, 1920, 1040}, 96, {16, 39}, {380, 520}},
        {"1366 × 768, 150 %: as tall as the work area leaves", {0, 0, 1366, 728}, 144, {24, 59}, {570, 669}},
        {"1024 × 480 with a panel, 100 %", {0, 24, 1024, 480}, 96, {10, 30}, {380, 426}},
        {"a work area narrower than the frame: one pixel", {0, 0, 10, 10}, 96, {16, 39}, {1, 1}},
    };
    for (const Case& c : cases) {
        const PixelSize s = smallest_client(c.work, c.dpi, c.frame, kLeast);
        EXPECT_EQ(s.width, c.expected.width) << c.what;
        EXPECT_EQ(s.height, c.expected.height) << c.what;
    }
}

// The value times dpi over 96, rounded to the nearest pixel with halves rounding up: 1.5 gives 2,
// 1.25 gives 1.
TEST(WindowPlacement, ScalesToTheNearestPixel) {
    EXPECT_EQ(scale_to_dpi(1200, 96), 1200);
    EXPECT_EQ(scale_to_dpi(1200, 144), 1800);
    EXPECT_EQ(scale_to_dpi(380, 120), 475);
    EXPECT_EQ(scale_to_dpi(1, 144), 2);   // 1.5
    EXPECT_EQ(scale_to_dpi(1, 120), 1);   // 1.25
    EXPECT_EQ(scale_to_dpi(520, 168), 910);
}

}  // namespace
