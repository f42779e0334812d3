#pragma once
// Windows' clipboard as the tests' programs read and write it: the relaying
// runtime for the page, and the window probe as another program would.
#include <windows.h>

#include <optional>
#include <string>

namespace clipboard {

// The clipboard's text; nothing when it holds none or cannot be opened.
std::optional<std::wstring> text(HWND owner);
// Puts `text` on the clipboard in place of what it held. `owner` is a
// window of the caller's: Windows sets nothing on a clipboard emptied by
// no window.
bool set_text(HWND owner, const std::wstring& text);

}  // namespace clipboard
