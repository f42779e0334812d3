// The default window icon: metrics, the pixel rules and the .ico reading.
#include <gtest/gtest.h>

#include <algorithm>

#include "context/app_context.h"
#include "context/embedded.h"
#include "context/icon.h"
#include "platform/linux/icon_sizes.h"

namespace {

using namespace ostrel;

TEST(IconMetric, ZeroOrLessMeans32) {
  EXPECT_EQ(icon_size_from_metric(0), 32);
  EXPECT_EQ(icon_size_from_metric(-5), 32);
  EXPECT_EQ(icon_size_from_metric(48), 48);
  const AppContext ctx = build_app_context(embedded_table(), page_scripts(), 0, 0);
  ASSERT_TRUE(ctx.default_icon);
  EXPECT_EQ(ctx.default_icon->width, 32u);
  EXPECT_EQ(ctx.default_icon->height, 32u);
  EXPECT_EQ(ctx.default_icon->rgba.size(), 32u * 32u * 4u);
  // A size the icon does not hold leaves the context without an icon.
  EXPECT_FALSE(build_app_context(embedded_table(), page_scripts(), 33, 33).default_icon);
}

TEST(IconPixels, AlphaFromMaskWhenAllZero) {
  // Colour pixels B,G,R,A with every alpha 0; the mask is 0 (opaque) for
  // the first and third pixel.
  std::vector<uint8_t> colour = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};
  std::vector<uint8_t> mask = {0, 0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0};
  EXPECT_EQ(icon_pixels_to_rgba(colour, mask),
            (std::vector<uint8_t>{3, 2, 1, 255, 6, 5, 4, 0, 9, 8, 7, 255}));
  // A shorter mask only covers as many pixels as it holds.
  EXPECT_EQ(icon_pixels_to_rgba(colour, std::span(mask).first(4)),
            (std::vector<uint8_t>{3, 2, 1, 255, 6, 5, 4, 0, 9, 8, 7, 0}));
}

TEST(IconPixels, AnyAlphaKeepsAlphaBytes) {
  std::vector<uint8_t> colour = {1, 2, 3, 0, 4, 5, 6, 1};
  std::vector<uint8_t> mask = {0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(icon_pixels_to_rgba(colour, mask), (std::vector<uint8_t>{3, 2, 1, 0, 6, 5, 4, 1}));
}

// A one-image .ico of 2 × 2, 32 bits, stored bottom row first.
std::vector<uint8_t> tiny_ico(bool zero_alpha) {
  std::vector<uint8_t> dib(40, 0);
  auto put32 = [](std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = (x >> (8 * i)) & 0xff;
  };
  put32(dib, 0, 40);
  put32(dib, 4, 2);
  put32(dib, 8, 4);  // height doubled: colour + mask
  dib[12] = 1;
  dib[14] = 32;
  const uint8_t a = zero_alpha ? 0 : 0x80;
  // bottom row: blue, green; top row: red, white
  const uint8_t pixels[] = {255, 0, 0, a, 0, 255, 0, a, 0, 0, 255, a, 255, 255, 255, a};
  // mask rows (4 bytes each), bottom first: bottom-left transparent
  const uint8_t mask[] = {0x80, 0, 0, 0, 0x00, 0, 0, 0};
  const uint8_t header[] = {0, 0, 1, 0, 1, 0, 2, 2, 0, 0, 1, 0, 32, 0, 0, 0, 0, 0, 22, 0, 0, 0};
  // Laid out in one buffer of the final size (growing it piece by piece
  // trips a false overread warning of GCC 12).
  std::vector<uint8_t> ico(sizeof header + dib.size() + sizeof pixels + sizeof mask);
  auto at = std::copy(std::begin(header), std::end(header), ico.begin());
  at = std::copy(dib.begin(), dib.end(), at);
  at = std::copy(std::begin(pixels), std::end(pixels), at);
  std::copy(std::begin(mask), std::end(mask), at);
  put32(ico, 14, static_cast<uint32_t>(ico.size() - sizeof header));
  return ico;
}

TEST(IcoFile, ReadsTopRowFirstWithMaskAlpha) {
  auto img = load_icon(tiny_ico(true), 2, 2);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->rgba, (std::vector<uint8_t>{255, 0, 0, 255, 255, 255, 255, 255,  // top: red, white
                                             0, 0, 255, 0, 0, 255, 0, 255}));     // bottom: blue (masked), green
  auto kept = load_icon(tiny_ico(false), 2, 2);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->rgba[3], 0x80);
  EXPECT_FALSE(load_icon(tiny_ico(true), 3, 3));
  auto cut = tiny_ico(true);
  cut.resize(cut.size() - 20);
  EXPECT_FALSE(load_icon(cut, 2, 2));
}

TEST(IcoFile, ShippedIconHoldsEverySize) {
  std::vector<uint32_t> sizes;
  for (const IcoImage& img : ico_images(embedded_icon_file())) {
    sizes.push_back(img.width);
    EXPECT_EQ(img.width, img.height);
    // Bitmaps up to 64 px, the 256 px image as PNG.
    EXPECT_EQ(img.png, img.width == 256) << img.width;
    if (!img.png) EXPECT_TRUE(decode_ico_dib(img)) << img.width;
  }
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<uint32_t>{16, 24, 32, 48, 64, 256}));
  EXPECT_FALSE(load_icon(embedded_icon_file(), 256, 256));  // the default icon is never taken from a PNG
}

// The desktop's icon lists: the PNG image decodes like the bitmaps (the
// token is opaque in the middle, the rounded corners transparent).
TEST(IcoFile, DesktopIconListsDecodeThePngImage) {
  const auto all = linux_backend::icon_sizes(embedded_icon_file(), true);
  std::vector<uint32_t> sizes;
  for (const RgbaImage& img : all) {
    sizes.push_back(img.width);
    ASSERT_EQ(img.rgba.size(), size_t{img.width} * img.height * 4);
    const size_t middle = (img.height / 2 * img.width + img.width / 2) * 4;
    EXPECT_EQ(img.rgba[middle + 3], 255) << img.width;
    EXPECT_LT(img.rgba[3], 16) << img.width;  // top-left corner, outside the rounded square
  }
  EXPECT_EQ(sizes, (std::vector<uint32_t>{16, 24, 32, 48, 64, 256}));
  EXPECT_EQ(linux_backend::icon_sizes(embedded_icon_file(), false).size(), 5u);
  // A damaged PNG image is left out, not fatal.
  std::vector<uint8_t> broken(embedded_icon_file().begin(), embedded_icon_file().end());
  for (const IcoImage& img : ico_images(broken))
    if (img.png) std::fill(const_cast<uint8_t*>(img.data.data()) + 16, const_cast<uint8_t*>(img.data.data()) + 64, 0);
  EXPECT_EQ(linux_backend::icon_sizes(broken, true).size(), 5u);
}

}  // namespace
