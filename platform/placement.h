#pragma once
// Where the window `main` first opens and how big, in pixels of the monitor
// it opens on: the size asked for where it fits, else the largest that fits
// that monitor's work area (frame included). The smallest size the window
// can be given yields to a work area smaller than it, so that the whole
// window, its bottom edge included, stays on the screen.
// Shared by the backends; no desktop headers here.

namespace ostrel::platform {

// Pixels per inch of logical pixels (GTK's, and Windows' at 100 %).
inline constexpr unsigned kLogicalDpi = 96;

struct ScreenArea {
    int left = 0, top = 0, right = 0, bottom = 0;
};
struct PixelSize {
    int width = 0, height = 0;
};
struct Placement {
    int x = 0, y = 0, width = 0, height = 0;  // the outer window, frame included
};

// `logical` pixels (96 to the inch) at `dpi`.
int scale_to_dpi(int logical, unsigned dpi);

// The smallest client area the window may be given in `work` at `dpi`:
// `minimum` logical pixels, each side shrunk to what the work area leaves
// beside the window's `frame` (in pixels at `dpi`) where that is less, but
// never below one pixel.
PixelSize smallest_client(const ScreenArea& work, unsigned dpi, PixelSize frame, PixelSize minimum);

// The first placement in `work` (the monitor's work area) at `dpi`: a
// client area of `wanted` logical pixels, each side shrunk to what fits
// with the window's `frame` (outer size less client size, in pixels at
// `dpi`) but never below the smallest client area above; centred, and
// never above or left of the work area.
Placement first_placement(const ScreenArea& work, unsigned dpi, PixelSize frame, PixelSize wanted,
                          PixelSize minimum);

}  // namespace ostrel::platform
