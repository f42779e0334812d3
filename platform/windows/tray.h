#pragma once
// The notification-area icon: Shell_NotifyIconW with NOTIFYICON_VERSION_4,
// its tooltip and menu, the click events, added again when Explorer
// restarts, and the balloons that notifications are shown as. At login the
// notification area may not be there yet: a refused icon is tried again
// when the taskbar announces itself ("TaskbarCreated") and every few
// seconds for a while.
#include <windows.h>
#include <shellapi.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace ostrel::windows_backend {

enum class BalloonEnd { Clicked, TimedOut, Hidden };

class Tray {
public:
    // Creates the icon, or its window that adds it as soon as the
    // notification area takes it. `never_shown` is called when the icon
    // could not be added within a few minutes of the start; the icon is
    // then tried again at each "TaskbarCreated". Nothing and `error` when
    // the icon or the window cannot be made.
    static std::unique_ptr<Tray> create(platform::TrayIconSpec spec, std::function<void()> never_shown,
                                        platform::Result& error);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // True while the notification area shows the icon.
    bool shown() const { return shown_; }
    // Shows a balloon (a toast on Windows 10 and 11) with the program's
    // icon; one still shown is replaced, and its `on_end` is not called.
    // `on_end` is called once when this balloon goes away.
    platform::Result show_balloon(const std::wstring& title, const std::wstring& body,
                                  std::function<void(BalloonEnd)> on_end);
    // Takes the balloon shown away, if any.
    void hide_balloon();
    // Removes the icon (done at the end of the program).
    void remove();
    // Makes the icon again at the size the notification area now asks for
    // (its monitor's DPI changed): at the primary monitor's DPI, or at
    // `dpi`.
    void follow_dpi();
    void follow_dpi(UINT dpi);

private:
    Tray() = default;
    static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
    LRESULT handle(UINT msg, WPARAM wparam, LPARAM lparam);
    bool add();
    // Adds the icon, or tries again on a timer when it is refused.
    void add_or_retry();
    void retry();
    void stop_retrying();
    void open_menu(int x, int y);
    void end_balloon(BalloonEnd how);
    NOTIFYICONDATAW base() const;

    platform::TrayIconSpec spec_;
    HICON icon_ = nullptr;
    int icon_size_ = 0;
    HICON balloon_icon_ = nullptr;
    HWND window_ = nullptr;
    UINT taskbar_created_ = 0;
    bool shown_ = false;
    bool ever_shown_ = false;
    ULONGLONG retry_until_ = 0;  // while retrying: when to stop (GetTickCount64)
    std::function<void()> never_shown_;
    // A left click ends with NIN_SELECT after its button-up: one reveal.
    bool select_follows_ = false;
    std::function<void(BalloonEnd)> balloon_end_;
};

}  // namespace ostrel::windows_backend
