#pragma once
// The default window icon: read from the compiled-in .ico file.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "context/app_context.h"

namespace ostrel {

// A system icon metric of 0 or less counts as 32.
int icon_size_from_metric(int metric);

// Turns 32-bit colour pixels (blue, green, red, alpha; top row first) into
// RGBA: when every alpha byte is 0 the alpha comes from the mask pixels
// (255 where the mask pixel's first byte is 0, else 0, over as many pixels
// as both hold), then the first and third byte of each pixel are swapped.
std::vector<uint8_t> icon_pixels_to_rgba(std::vector<uint8_t> colour, std::span<const uint8_t> mask);

struct IcoImage {
  uint32_t width = 0;
  uint32_t height = 0;
  bool png = false;
  std::span<const uint8_t> data;  // the image as stored (DIB or PNG)
};

std::vector<IcoImage> ico_images(std::span<const uint8_t> ico);

// Decodes a 32-bit DIB image of an .ico into RGBA with the rules above.
std::optional<RgbaImage> decode_ico_dib(const IcoImage& image);

// The image of exactly width × height from the .ico (32-bit DIB only).
std::optional<RgbaImage> load_icon(std::span<const uint8_t> ico, int width, int height);

}  // namespace ostrel
