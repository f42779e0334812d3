/*
 * Reads an .ico file held in memory and turns one of its uncompressed 32-bit images into top-down
 * RGBA. ico_images walks the directory into spans over the file, and load_icon picks the image of
 * the asked size. decode_ico_dib flips that image's rows and expands its mask, and
 * icon_pixels_to_rgba sets alpha and reorders the bytes.
 */
#include "context/icon.h"

#include <cstring>

namespace ostrel {

namespace {
// These are little-endian reads, as the icon and bitmap headers store their fields; the caller
// checks that the bytes exist.
uint16_t u16(std::span<const uint8_t> b, size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t u32(std::span<const uint8_t> b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
}  // namespace

int icon_size_from_metric(int metric) { return metric <= 0 ? 32 : metric; }

std::vector<uint8_t> icon_pixels_to_rgba(std::vector<uint8_t> colour, std::span<const uint8_t> mask) {
  const size_t pixels = colour.size() / 4;
  bool all_zero = true;
  for (size_t i = 0; i < pixels; ++i) {
    if (colour[i * 4 + 3] != 0) {
      all_zero = false;
      break;
    }
  }
  // When no pixel carries alpha, it comes from the mask: a clear mask bit gives 255, a set one
  // gives 0. Without a mask, alpha stays 0.
  if (all_zero) {
    const size_t n = std::min(pixels, mask.size() / 4);
    for (size_t i = 0; i < n; ++i) colour[i * 4 + 3] = mask[i * 4] == 0 ? 255 : 0;
  }
  // Pixels are stored blue first; swapping bytes 0 and 2 gives red, green, blue, alpha.
  for (size_t i = 0; i < pixels; ++i) std::swap(colour[i * 4], colour[i * 4 + 2]);
  return colour;
}

std::vector<IcoImage> ico_images(std::span<const uint8_t> ico) {
  std::vector<IcoImage> out;
  // The header holds 0, then 1 for an icon, then the image count, followed by one 16-byte
  // directory entry per image.
  if (ico.size() < 6 || u16(ico, 0) != 0 || u16(ico, 2) != 1) return out;
  const size_t count = u16(ico, 4);
  if (ico.size() < 6 + 16 * count) return out;
  for (size_t i = 0; i < count; ++i) {
    const size_t e = 6 + 16 * i;
    const uint32_t size = u32(ico, e + 8);
    const uint32_t offset = u32(ico, e + 12);
    if (offset > ico.size() || size > ico.size() - offset) continue;
    IcoImage img;
    // A width or height byte of 0 stands for 256.
    img.width = ico[e] == 0 ? 256 : ico[e];
    img.height = ico[e + 1] == 0 ? 256 : ico[e + 1];
    img.data = ico.subspan(offset, size);
    img.png = size >= 8 && std::memcmp(img.data.data(), "\x89PNG\r\n\x1a\n", 8) == 0;
    out.push_back(img);
  }
  return out;
}

std::optional<RgbaImage> decode_ico_dib(const IcoImage& image) {
  const auto d = image.data;
  if (image.png || d.size() < 40) return std::nullopt;
  const uint32_t header = u32(d, 0);
  const int32_t width = static_cast<int32_t>(u32(d, 4));
  // The height field covers the colour bitmap and the mask together, so it is twice the image's
  // height.
  const int32_t double_height = static_cast<int32_t>(u32(d, 8));
  const uint16_t bits = u16(d, 14);
  const uint32_t compression = u32(d, 16);
  if (header < 40 || header > d.size() || width <= 0 || width > 1024 || double_height <= 0 ||
      double_height > 2048 || bits != 32 || compression != 0) {
    return std::nullopt;  // only uncompressed 32-bit images are supported
  }
  const size_t w = static_cast<size_t>(width);
  const size_t h = static_cast<size_t>(double_height) / 2;
  const size_t colour_bytes = w * h * 4;
  // Mask rows hold one bit per pixel, padded to 32 bits, high bit first: a 32-pixel row takes 4
  // bytes, and a 48-pixel row takes 8.
  const size_t mask_stride = ((w + 31) / 32) * 4;
  if (d.size() - header < colour_bytes) return std::nullopt;
  const auto colour_in = d.subspan(header, colour_bytes);
  const auto mask_in = d.subspan(header + colour_bytes);
  // Bitmaps are stored bottom row first; read them top row first, the mask
  // as one 32-bit pixel per bit (0x000000 or 0xffffff) as a 32-bit read of
  // a one-bit bitmap gives.
  std::vector<uint8_t> colour(colour_bytes);
  for (size_t y = 0; y < h; ++y) {
    std::memcpy(&colour[y * w * 4], &colour_in[(h - 1 - y) * w * 4], w * 4);
  }
  std::vector<uint8_t> mask;
  if (mask_in.size() >= mask_stride * h) {
    mask.assign(w * h * 4, 0);
    for (size_t y = 0; y < h; ++y) {
      const uint8_t* row = &mask_in[(h - 1 - y) * mask_stride];
      for (size_t x = 0; x < w; ++x) {
        const bool set = row[x / 8] & (0x80 >> (x % 8));
        std::memset(&mask[(y * w + x) * 4], set ? 0xff : 0, 3);
      }
    }
  }
  RgbaImage out;
  out.width = static_cast<uint32_t>(w);
  out.height = static_cast<uint32_t>(h);
  out.rgba = icon_pixels_to_rgba(std::move(colour), mask);
  return out;
}

std::optional<RgbaImage> load_icon(std::span<const uint8_t> ico, int width, int height) {
  for (const IcoImage& img : ico_images(ico)) {
    // The first non-PNG image of exactly the asked size decides; if it fails to decode, nothing is
    // returned and no other entry is tried.
    if (static_cast<int>(img.width) == width && static_cast<int>(img.height) == height && !img.png) {
      return decode_ico_dib(img);
    }
  }
  return std::nullopt;
}

}  // namespace ostrel
