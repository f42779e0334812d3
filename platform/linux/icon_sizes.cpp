/*
 * Turns the program's .ico into RGBA images for the desktop's icon lists. ico_images splits the
 * file into entries; bitmap entries decode through decode_ico_dib, while PNG entries go through
 * gdk-pixbuf only when `with_png` asks for them. The results are then ordered by width.
 */
#include "platform/linux/icon_sizes.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>

#include "context/icon.h"

namespace ostrel::linux_backend {

namespace {

// Nothing comes back when the loader cannot be made, the data does not parse, or the image does
// not have 8 bits per sample.
std::optional<RgbaImage> decode_png(std::span<const uint8_t> data) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return std::nullopt;
  std::optional<RgbaImage> out;
  const bool read = gdk_pixbuf_loader_write(loader, data.data(), data.size(), nullptr);
  if (gdk_pixbuf_loader_close(loader, nullptr) && read) {
    if (GdkPixbuf* loaded = gdk_pixbuf_loader_get_pixbuf(loader);
        loaded && gdk_pixbuf_get_bits_per_sample(loaded) == 8) {
      GdkPixbuf* pb = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);  // RGBA, whatever was stored
      RgbaImage r;
      r.width = gdk_pixbuf_get_width(pb);
      r.height = gdk_pixbuf_get_height(pb);
      const int stride = gdk_pixbuf_get_rowstride(pb);
      const guchar* px = gdk_pixbuf_read_pixels(pb);
      // The copy goes row by row because the rowstride may be wider than width * 4. Only width * 4
      // bytes of each row are kept, so a 256 px image gives a tightly packed 1024 bytes per row.
      for (uint32_t y = 0; y < r.height; ++y)
        r.rgba.insert(r.rgba.end(), px + y * stride, px + y * stride + r.width * 4);
      g_object_unref(pb);
      out = std::move(r);
    }
  }
  g_object_unref(loader);
  return out;
}

}  // namespace

std::vector<RgbaImage> icon_sizes(std::span<const uint8_t> ico, bool with_png) {
  std::vector<RgbaImage> out;
  for (const IcoImage& img : ico_images(ico)) {
    std::optional<RgbaImage> rgba;
    if (!img.png) rgba = decode_ico_dib(img);
    else if (with_png) rgba = decode_png(img.data);
    if (rgba) out.push_back(std::move(*rgba));
  }
  // std::sort is not stable, so two images of the same width come out in no fixed order.
  std::sort(out.begin(), out.end(), [](const RgbaImage& a, const RgbaImage& b) { return a.width < b.width; });
  return out;
}

}  // namespace ostrel::linux_backend
