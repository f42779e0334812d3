#include "desktop.h"

#include <shobjidl.h>

namespace webview2_relay {

std::vector<std::wstring> choose_files(HWND owner, bool multiple) {
  std::vector<std::wstring> chosen;
  IFileOpenDialog* dialog = nullptr;
  IShellItemArray* items = nullptr;
  DWORD options = 0;
  DWORD count = 0;
  if (SUCCEEDED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                 reinterpret_cast<void**>(&dialog))) &&
      SUCCEEDED(dialog->GetOptions(&options)) &&
      SUCCEEDED(dialog->SetOptions(options | FOS_FORCEFILESYSTEM | FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST |
                                   (multiple ? FOS_ALLOWMULTISELECT : 0))) &&
      SUCCEEDED(dialog->Show(owner)) && SUCCEEDED(dialog->GetResults(&items)) && SUCCEEDED(items->GetCount(&count))) {
    for (DWORD i = 0; i < count; ++i) {
      IShellItem* item = nullptr;
      PWSTR path = nullptr;
      if (SUCCEEDED(items->GetItemAt(i, &item)) && SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)))
        chosen.emplace_back(path);
      CoTaskMemFree(path);
      if (item) item->Release();
    }
  }
  if (items) items->Release();
  if (dialog) dialog->Release();
  return chosen;
}

int choose_option(HWND window, const RECT& around, const std::vector<Option>& options, int current) {
  HMENU menu = CreatePopupMenu();
  if (!menu) return -1;
  bool grouped = false;  // options after a group's label stand under it
  for (size_t i = 0; i < options.size(); ++i) {
    const Option& o = options[i];
    UINT flags = MF_STRING;
    if (o.disabled || o.group) flags |= MF_GRAYED;
    if (static_cast<int>(i) == current) flags |= MF_CHECKED;
    std::wstring label = grouped && !o.group ? L"    " : L"";
    // Menu texts take "&" as the mark of an access key.
    for (wchar_t c : o.label) label += c == L'&' ? std::wstring(L"&&") : std::wstring(1, c);
    grouped = grouped || o.group;
    AppendMenuW(menu, flags, i + 1, label.c_str());
  }
  RECT screen = around;
  MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&screen), 2);
  TPMPARAMS keep_clear{sizeof keep_clear, screen};
  // A menu goes away only when its owner is in the foreground.
  HWND top = GetAncestor(window, GA_ROOT);
  SetForegroundWindow(top);
  // The list opens on the current option, as WebView2's does: the keys go
  // on from there (Up the one above, Enter keeps it). A menu opens with
  // nothing highlighted and its loop takes the keys posted before it, the
  // first Down reaching the first item; only separators are skipped, and
  // there are none.
  for (int i = 0; i <= current && current < static_cast<int>(options.size()); ++i)
    PostMessageW(top, WM_KEYDOWN, VK_DOWN, 0);
  const int picked = static_cast<int>(TrackPopupMenuEx(
      menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_LEFTALIGN | TPM_TOPALIGN | TPM_VERTICAL | TPM_LEFTBUTTON,
      screen.left, screen.bottom, top, &keep_clear));
  DestroyMenu(menu);
  return picked - 1;
}

}  // namespace webview2_relay
