#include "shown.h"

#include <wincodec.h>
#include <windowsx.h>

#include <utility>
#include <vector>

#include "../webview2_standin/utf.h"

namespace webview2_relay {

namespace {

template <class T>
void release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// The DOM key of a key that makes a character: what the keyboard layout
// gives it with Shift, Caps Lock and AltGr, without Ctrl or Alt otherwise
// (Ctrl+A is "a"); empty for the keys the relay names itself (Enter, Tab,
// the arrows…). A dead key is "Dead": the layout is not asked about it,
// which would take its accent from the next character.
std::string key_name(UINT vk, LPARAM lp) {
  HKL layout = GetKeyboardLayout(0);
  const UINT mapped = MapVirtualKeyExW(vk, MAPVK_VK_TO_CHAR, layout);
  if (mapped & 0x80000000u) return "Dead";
  if (mapped < 0x20 || mapped == 0x7f) return {};
  BYTE state[256];
  if (!GetKeyboardState(state)) return {};
  const bool altgr = (state[VK_CONTROL] & 0x80) && (state[VK_MENU] & 0x80);
  if (!altgr) {
    for (int k : {VK_CONTROL, VK_LCONTROL, VK_RCONTROL, VK_MENU, VK_LMENU, VK_RMENU}) state[k] = 0;
  }
  wchar_t units[8] = {};
  // 0x4: the keyboard's state stays as it is.
  const int n = ToUnicodeEx(vk, (static_cast<UINT>(lp) >> 16) & 0xff, state, units, 7, 0x4, layout);
  if (n <= 0) return {};
  units[n] = 0;
  for (int i = 0; i < n; ++i)
    if (units[i] < 0x20 || units[i] == 0x7f) return {};
  return webview2_standin::utf8(units);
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

void paint(HWND window, HBITMAP picture, HBRUSH under) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  BITMAP size{};
  if (picture && GetObjectW(picture, sizeof size, &size)) {
    HDC source = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(source, picture);
    BitBlt(dc, 0, 0, size.bmWidth, size.bmHeight, source, 0, 0, SRCCOPY);
    SelectObject(source, old);
    DeleteDC(source);
    ExcludeClipRect(dc, 0, 0, size.bmWidth, size.bmHeight);
  }
  if (under) {
    RECT client;
    GetClientRect(window, &client);
    FillRect(dc, &client, under);
  }
  EndPaint(window, &ps);
}

bool input_of(HWND window, UINT msg, WPARAM wp, LPARAM lp, Typed& typed, Message& input) {
  const auto mouse = [&](const char* type, const char* button, int clicks) {
    input = {{"t", "input"},           {"kind", "mouse"},  {"type", type},
             {"x", GET_X_LPARAM(lp)},  {"y", GET_Y_LPARAM(lp)}, {"button", button},
             {"clicks", clicks},       {"modifiers", modifiers()}};
    return true;
  };
  // Alt combinations come as "system" keys, which Chromium tells apart as
  // Windows does.
  const bool system = msg == WM_SYSKEYDOWN || msg == WM_SYSKEYUP || msg == WM_SYSCHAR;
  const auto key = [&](const char* type) {
    input = {{"t", "input"}, {"kind", "key"}, {"type", type}, {"vk", static_cast<int>(wp)}, {"modifiers", modifiers()},
             {"system", system}};
    if (std::string name = key_name(static_cast<UINT>(wp), lp); !name.empty()) input["key"] = name;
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
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: return key("rawKeyDown");
    case WM_KEYUP:
    case WM_SYSKEYUP: return key("keyUp");
    case WM_CHAR:
    case WM_SYSCHAR: {
      // The text a key makes. A character beyond the BMP comes in two
      // messages, one per UTF-16 half: the first waits for the second, a
      // half without its pair is dropped. Enter's is what submits a form;
      // the other control keys act on their key-down alone.
      const wchar_t unit = static_cast<wchar_t>(wp);
      const wchar_t high = std::exchange(typed.high, 0);
      if (IS_HIGH_SURROGATE(unit)) {
        typed.high = unit;
        return false;
      }
      if (IS_LOW_SURROGATE(unit) && !high) return false;
      if (unit < 0x20 && unit != L'\r') return false;
      const wchar_t units[3] = {IS_LOW_SURROGATE(unit) ? high : unit, IS_LOW_SURROGATE(unit) ? unit : L'\0', L'\0'};
      const std::string text = webview2_standin::utf8(units);
      // Typed text is text: Ctrl and Alt held with it are AltGr (Windows
      // sends Alt's own combinations as WM_SYSCHAR), and Chromium would
      // take them for a shortcut.
      int mods = modifiers();
      if (!system) mods &= ~(1 | 2);
      // The key it names is its text (Enter's, "Enter"): its code is no
      // virtual key's, and would name another key (p's is F1's).
      input = {{"t", "input"}, {"kind", "key"}, {"type", "char"}, {"vk", static_cast<int>(units[0])}, {"text", text},
               {"key", unit == L'\r' ? std::string("Enter") : text}, {"modifiers", mods}, {"system", system}};
      return true;
    }
    default: return false;
  }
}

bool pastes(UINT msg, WPARAM vk) {
  if (msg != WM_KEYDOWN) return false;
  const bool ctrl = GetKeyState(VK_CONTROL) < 0;
  const bool shift = GetKeyState(VK_SHIFT) < 0;
  const bool alt = GetKeyState(VK_MENU) < 0;
  return !alt && ((vk == 'V' && ctrl) || (vk == VK_INSERT && shift && !ctrl));
}

}  // namespace webview2_relay
