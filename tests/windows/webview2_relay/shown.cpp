#include "shown.h"

#include <wincodec.h>
#include <windowsx.h>

#include <vector>

namespace webview2_relay {

namespace {

template <class T>
void release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// Chromium's modifier bits: Alt 1, Control 2, Meta 4, Shift 8.
int modifiers() {
  int m = 0;
  if (GetKeyState(VK_MENU) < 0) m |= 1;
  if (GetKeyState(VK_CONTROL) < 0) m |= 2;
  if (GetKeyState(VK_LWIN) < 0 || GetKeyState(VK_RWIN) < 0) m |= 4;
  if (GetKeyState(VK_SHIFT) < 0) m |= 8;
  return m;
}

}  // namespace

HBITMAP decode_picture(const std::string& jpeg) {
  IWICImagingFactory* factory = nullptr;
  IWICStream* stream = nullptr;
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICFormatConverter* converter = nullptr;
  HBITMAP bitmap = nullptr;
  UINT width = 0;
  UINT height = 0;
  if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                 reinterpret_cast<void**>(&factory))) &&
      SUCCEEDED(factory->CreateStream(&stream)) &&
      SUCCEEDED(stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(jpeg.data())),
                                             static_cast<DWORD>(jpeg.size()))) &&
      SUCCEEDED(factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand, &decoder)) &&
      SUCCEEDED(decoder->GetFrame(0, &frame)) && SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
      SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0,
                                      WICBitmapPaletteTypeCustom)) &&
      SUCCEEDED(converter->GetSize(&width, &height)) && width > 0 && height > 0) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = static_cast<LONG>(width);
    info.bmiHeader.biHeight = -static_cast<LONG>(height);  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap && FAILED(converter->CopyPixels(nullptr, width * 4, width * height * 4, static_cast<BYTE*>(bits)))) {
      DeleteObject(bitmap);
      bitmap = nullptr;
    }
  }
  release(converter);
  release(frame);
  release(decoder);
  release(stream);
  release(factory);
  return bitmap;
}

void paint(HWND window, HBITMAP picture) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  HDC source = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(source, picture);
  BITMAP size{};
  GetObjectW(picture, sizeof size, &size);
  BitBlt(dc, 0, 0, size.bmWidth, size.bmHeight, source, 0, 0, SRCCOPY);
  SelectObject(source, old);
  DeleteDC(source);
  EndPaint(window, &ps);
}

bool input_of(HWND window, UINT msg, WPARAM wp, LPARAM lp, Message& input) {
  const auto mouse = [&](const char* type, const char* button, int clicks) {
    input = {{"t", "input"},           {"kind", "mouse"},  {"type", type},
             {"x", GET_X_LPARAM(lp)},  {"y", GET_Y_LPARAM(lp)}, {"button", button},
             {"clicks", clicks},       {"modifiers", modifiers()}};
    return true;
  };
  const auto key = [&](const char* type) {
    input = {{"t", "input"}, {"kind", "key"}, {"type", type}, {"vk", static_cast<int>(wp)}, {"modifiers", modifiers()}};
    return true;
  };
  switch (msg) {
    case WM_MOUSEMOVE: return mouse("mouseMoved", "none", 0);
    case WM_LBUTTONDOWN: SetCapture(window); return mouse("mousePressed", "left", 1);
    case WM_LBUTTONDBLCLK: return mouse("mousePressed", "left", 2);
    case WM_LBUTTONUP: ReleaseCapture(); return mouse("mouseReleased", "left", 1);
    case WM_RBUTTONDOWN: return mouse("mousePressed", "right", 1);
    case WM_RBUTTONUP: return mouse("mouseReleased", "right", 1);
    case WM_MBUTTONDOWN: return mouse("mousePressed", "middle", 1);
    case WM_MBUTTONUP: return mouse("mouseReleased", "middle", 1);
    case WM_MOUSEWHEEL: {
      POINT at{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      ScreenToClient(window, &at);
      input = {{"t", "input"}, {"kind", "mouse"}, {"type", "mouseWheel"}, {"x", at.x}, {"y", at.y},
               {"deltaY", -GET_WHEEL_DELTA_WPARAM(wp) * 100 / WHEEL_DELTA}, {"modifiers", modifiers()}};
      return true;
    }
    case WM_KEYDOWN: return key("rawKeyDown");
    case WM_KEYUP: return key("keyUp");
    case WM_CHAR: {
      // The text a key makes (UTF-16 halves are passed one at a time);
      // Enter's is what submits a form, the other control keys act on
      // their key-down alone.
      const wchar_t unit = static_cast<wchar_t>(wp);
      if (unit < 0x20 && unit != L'\r') return false;
      char text[8] = {};
      const wchar_t one[2] = {unit, 0};
      WideCharToMultiByte(CP_UTF8, 0, one, -1, text, sizeof text, nullptr, nullptr);
      input = {{"t", "input"}, {"kind", "key"}, {"type", "char"}, {"vk", static_cast<int>(wp)}, {"text", text},
               {"modifiers", modifiers()}};
      return true;
    }
    default: return false;
  }
}

}  // namespace webview2_relay
