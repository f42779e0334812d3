#include "platform/placement.h"

#include <algorithm>
#include <cstdint>

namespace ostrel::platform {

namespace {

// One side of the smallest client area: the least asked for, shrunk to the
// room left beside the frame, at least one pixel.
int least_side(int least, int room, int frame) { return std::max(1, std::min(least, room - frame)); }

// One side of the first window, frame included: the client length asked
// for, shrunk to the room left beside the frame, but never below the least.
int side(int wanted, int least, int room, int frame) { return std::max(std::min(wanted, room - frame), least) + frame; }

// The start of a window of `length` centred in [start, end), never before `start`.
int centred(int start, int end, int length) { return std::max(start, start + (end - start - length) / 2); }

}  // namespace

int scale_to_dpi(int logical, unsigned dpi) {
    // Rounded to the nearest pixel, as MulDiv does.
    const std::int64_t scaled = std::int64_t(logical) * dpi;
    return static_cast<int>((scaled + (scaled >= 0 ? 1 : -1) * std::int64_t(kLogicalDpi / 2)) / kLogicalDpi);
}

PixelSize smallest_client(const ScreenArea& work, unsigned dpi, PixelSize frame, PixelSize minimum) {
    return PixelSize{least_side(scale_to_dpi(minimum.width, dpi), work.right - work.left, frame.width),
                     least_side(scale_to_dpi(minimum.height, dpi), work.bottom - work.top, frame.height)};
}

Placement first_placement(const ScreenArea& work, unsigned dpi, PixelSize frame, PixelSize wanted,
                          PixelSize minimum) {
    const PixelSize least = smallest_client(work, dpi, frame, minimum);
    Placement p;
    p.width = side(scale_to_dpi(wanted.width, dpi), least.width, work.right - work.left, frame.width);
    p.height = side(scale_to_dpi(wanted.height, dpi), least.height, work.bottom - work.top, frame.height);
    p.x = centred(work.left, work.right, p.width);
    p.y = centred(work.top, work.bottom, p.height);
    return p;
}

}  // namespace ostrel::platform
