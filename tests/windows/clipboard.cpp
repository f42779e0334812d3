#include "clipboard.h"

#include <cstring>
#include <cwchar>

namespace clipboard {

namespace {

// Clipboards are shared: another program may hold it for a moment.
bool open(HWND owner) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (OpenClipboard(owner)) return true;
    Sleep(10);
  }
  return false;
}

}  // namespace

std::optional<std::wstring> text(HWND owner) {
  if (!open(owner)) return std::nullopt;
  std::optional<std::wstring> out;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* units = static_cast<const wchar_t*>(GlobalLock(data))) {
      out = std::wstring(units, wcsnlen(units, GlobalSize(data) / sizeof(wchar_t)));
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return out;
}

bool set_text(HWND owner, const std::wstring& text) {
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  HGLOBAL data = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (!data) return false;
  std::memcpy(GlobalLock(data), text.c_str(), bytes);
  GlobalUnlock(data);
  if (!open(owner)) {
    GlobalFree(data);
    return false;
  }
  EmptyClipboard();
  // The clipboard owns the data once it is set, not before.
  const bool put = SetClipboardData(CF_UNICODETEXT, data) != nullptr;
  if (!put) GlobalFree(data);
  CloseClipboard();
  return put;
}

}  // namespace clipboard
