#pragma once
// Every size of the program's .ico for the desktop's icon lists (window
// and tray); the .ico may hold PNG images from 256 px on.
#include <cstdint>
#include <span>
#include <vector>

#include "context/app_context.h"

namespace ostrel::linux_backend {

// The images of `ico` as RGBA, smallest first: the bitmaps always, the PNG
// images only with `with_png`. Images that do not decode are left out.
std::vector<RgbaImage> icon_sizes(std::span<const uint8_t> ico, bool with_png);

}  // namespace ostrel::linux_backend
