#pragma once
// The page shown in the program's window (tools/run-windows.sh): the
// relay sends Chromium's pictures of it, and the user's mouse and keys in
// the web view's window go back to Chromium as input.
#include <windows.h>

#include <string>

#include "link.h"

namespace webview2_relay {

// A JPEG picture as a bitmap of the screen's kind; null when it does not
// decode.
HBITMAP decode_picture(const std::string& jpeg);
// Paints `picture` (if any) at the window's top left, and `under` (if
// any) where it does not reach (WM_PAINT).
void paint(HWND window, HBITMAP picture, HBRUSH under);
// What the keyboard has typed so far of a character (the first half of a
// UTF-16 pair, which Windows sends alone).
struct Typed {
  wchar_t high = 0;
};
// The input message for a mouse or keyboard message of the web view's
// window, as the relay hands it to Chromium; false for other messages
// (and for the first half of a character).
bool input_of(HWND window, UINT msg, WPARAM wp, LPARAM lp, Typed& typed, Message& input);
// Whether a key-down message pastes (Ctrl+V, Ctrl+Shift+V, Shift+Insert).
bool pastes(UINT msg, WPARAM vk);

}  // namespace webview2_relay
