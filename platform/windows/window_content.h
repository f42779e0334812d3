#pragma once
// What a window `main` holds: the web view host plugs in here. A build
// without one (the test build) leaves the window empty.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "context/app_context.h"
#include "platform/platform.h"

namespace ostrel::windows_backend {

class WindowContent {
public:
    virtual ~WindowContent() = default;
    // The window's client area changed (size or DPI).
    virtual void resize(const RECT& client) = 0;
    // The window got the keyboard focus.
    virtual void focus() = 0;
    // The window moved on the screen (pop-ups of the content follow it).
    virtual void moved() {}
    // The window was shown or restored (true), hidden or minimized (false).
    virtual void shown(bool) {}
    // Windows asks whether the session may end (true), or calls it off (false).
    virtual void session_ending(bool) {}
};

struct ContentSetup {
    HWND window;
    std::string label;
    const AppContext& context;
    platform::Application& application;
    // Gives the window the colour to show where the content has drawn
    // nothing yet.
    std::function<void(COLORREF)> paint_background;
};

// Creates the window's content; nothing with `error` set on failure, and
// nothing with `error` unset when this build has no content.
std::unique_ptr<WindowContent> create_window_content(const ContentSetup& setup, platform::Result& error);

}  // namespace ostrel::windows_backend
