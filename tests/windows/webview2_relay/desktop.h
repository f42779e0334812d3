#pragma once
// What the page asks of the Windows desktop through the relay, shown by
// Windows itself as WebView2 shows it: the files of a file field from
// Windows' own chooser and a pick among a select's options from a menu
// (the clipboard, which WebView2 shares with Windows, is in
// ../clipboard.h).
#include <windows.h>

#include <string>
#include <vector>

namespace webview2_relay {

// Windows' file chooser over `owner` (modal): the paths chosen, none when
// the user cancels.
std::vector<std::wstring> choose_files(HWND owner, bool multiple);

struct Option {
  std::wstring label;
  bool disabled = false;
  bool group = false;  // an optgroup's label, never chosen
};
// A menu of `options` just below `around` (a rectangle of `window`'s
// client area; above it when there is no room below), the current one
// checked and highlighted: the index chosen, or -1 when the menu is
// dismissed.
int choose_option(HWND window, const RECT& around, const std::vector<Option>& options, int current);

}  // namespace webview2_relay
