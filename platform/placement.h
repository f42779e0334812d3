#pragma once
// Where the window `main` first opens and how big, in pixels of the monitor
// it opens on: the size asked for where it fits, else the largest that fits
// that monitor's work area (frame included), never below the smallest size.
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

// The first placement in `work` (the monitor's work area) at `dpi`: a
// client area of `wanted` logical pixels, each side shrunk to what fits
// with the window's `frame` (outer size less client size, in pixels at
// `dpi`) but never below `minimum` logical pixels; centred, and never
// above or left of the work area (so that the title bar and its buttons
// stay in reach when the smallest size is larger than the screen).
Placement first_placement(const ScreenArea& work, unsigned dpi, PixelSize frame, PixelSize wanted,
                          PixelSize minimum);

}  // namespace ostrel::platform
