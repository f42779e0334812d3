#pragma once
// The program's icon as Windows icon handles.
#include <windows.h>

#include "context/app_context.h"

namespace ostrel::windows_backend {

// The executable's icon resource 32512 at `size` pixels, or the RGBA image
// scaled by the system when the resource is missing; nullptr when neither
// gives an icon. The caller destroys it.
HICON program_icon(int size, const RgbaImage* fallback);
// An icon made from RGBA pixels; nullptr on failure.
HICON icon_from_rgba(const RgbaImage& image);
// The width of `icon` in pixels; 0 when it cannot be read.
int icon_width(HICON icon);

}  // namespace ostrel::windows_backend
