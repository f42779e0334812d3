/*
 * Turns RGBA pixels into a Windows icon through a top-down 32-bit DIB section. Loads the
 * executable's icon resource, with that image as the fallback, and reads an icon's width back from
 * its bitmaps.
 */
#include "platform/windows/icons.h"

#include <cstring>

namespace ostrel::windows_backend {

HICON icon_from_rgba(const RgbaImage& image) {
    // With fewer bytes than width × height × 4 the copy would read past the end; a 2×2 image needs
    // 16.
    if (image.width == 0 || image.height == 0 || image.rgba.size() < size_t(image.width) * image.height * 4)
        return nullptr;
    BITMAPV5HEADER h{};
    h.bV5Size = sizeof h;
    h.bV5Width = static_cast<LONG>(image.width);
    h.bV5Height = -static_cast<LONG>(image.height);  // top row first
    h.bV5Planes = 1;
    h.bV5BitCount = 32;
    h.bV5Compression = BI_BITFIELDS;
    h.bV5RedMask = 0x00FF0000;
    h.bV5GreenMask = 0x0000FF00;
    h.bV5BlueMask = 0x000000FF;
    h.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC dc = GetDC(nullptr);
    HBITMAP color = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&h), DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, dc);
    if (!color) return nullptr;
    auto* out = static_cast<uint8_t*>(bits);
    // The masks above put each pixel in memory as blue, green, red, alpha, so red and blue swap:
    // RGBA 10,20,30,255 is stored as 30,20,10,255.
    for (size_t i = 0; i < size_t(image.width) * image.height; ++i) {
        out[i * 4 + 0] = image.rgba[i * 4 + 2];
        out[i * 4 + 1] = image.rgba[i * 4 + 1];
        out[i * 4 + 2] = image.rgba[i * 4 + 0];
        out[i * 4 + 3] = image.rgba[i * 4 + 3];
    }
    HBITMAP mask = CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1, nullptr);
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = color;
    info.hbmMask = mask;
    HICON icon = mask ? CreateIconIndirect(&info) : nullptr;
    // CreateIconIndirect copies both bitmaps, so they are deleted here whether or not the icon was
    // made.
    DeleteObject(color);
    if (mask) DeleteObject(mask);
    return icon;
}

HICON program_icon(int size, const RgbaImage* fallback) {
    HICON icon = static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(32512), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
    if (!icon && fallback) icon = icon_from_rgba(*fallback);
    return icon;
}

int icon_width(HICON icon) {
    ICONINFO info{};
    // GetIconInfo hands over new bitmaps that the caller must delete. A monochrome icon has no
    // colour bitmap, so the mask gives the width.
    if (!icon || !GetIconInfo(icon, &info)) return 0;
    BITMAP bitmap{};
    const int width =
        GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap) ? bitmap.bmWidth : 0;
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    return width;
}

}  // namespace ostrel::windows_backend
