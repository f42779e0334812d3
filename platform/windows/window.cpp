#include "platform/windows/window.h"

#include <dwmapi.h>

#include "platform/windows/icons.h"
#include "platform/windows/test_hooks.h"
#include "platform/windows/utf.h"

namespace ostrel::windows_backend {

using platform::Result;

namespace {

constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kExStyle = WS_EX_APPWINDOW;

// DWMWA_USE_IMMERSIVE_DARK_MODE: 20 (documented from Windows 11, honoured
// from Windows 10 20H1), 19 on the Windows 10 builds before it.
constexpr DWORD kDarkModeAttribute = 20;
constexpr DWORD kDarkModeAttributeBefore20H1 = 19;

// Windows' "mode for apps": dark when AppsUseLightTheme is 0; light when
// it is anything else or missing (Windows before the setting existed).
bool apps_use_dark_mode() {
    DWORD light = 1, size = sizeof light;
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size) != ERROR_SUCCESS)
        return false;
    return light == 0;
}

int scale(int logical, UINT dpi) { return MulDiv(logical, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI); }

// The outer size of a window whose client area is `w` × `h` logical pixels.
SIZE outer_size(int w, int h, UINT dpi) {
    RECT r{0, 0, scale(w, dpi), scale(h, dpi)};
    AdjustWindowRectExForDpi(&r, kStyle, FALSE, kExStyle, dpi);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

}  // namespace

std::unique_ptr<WindowsWindow> WindowsWindow::create(const WindowConfig& config, const RgbaImage* icon,
                                                     CloseHandler on_close, Result& error) {
    std::unique_ptr<WindowsWindow> w(new WindowsWindow());
    w->min_width_ = config.min_width;
    w->min_height_ = config.min_height;
    w->on_close_ = std::move(on_close);
    w->big_icon_ = program_icon(GetSystemMetrics(SM_CXICON), icon);
    w->small_icon_ = program_icon(GetSystemMetrics(SM_CXSMICON), icon);

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.hIcon = w->big_icon_;
    wc.hIconSm = w->small_icon_;
    wc.lpszClassName = L"OstrelWindow";
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        error = Result::failure("window class: error " + std::to_string(GetLastError()));
        return nullptr;
    }

    // Centred in the work area of the primary monitor, at its DPI.
    HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(monitor, &mi);
    const UINT dpi = GetDpiForSystem();
    const SIZE size = outer_size(config.width, config.height, dpi);
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
    if (config.center) {
        const RECT& area = mi.rcWork;
        x = area.left + ((area.right - area.left) - size.cx) / 2;
        y = area.top + ((area.bottom - area.top) - size.cy) / 2;
        if (x < area.left) x = area.left;
        if (y < area.top) y = area.top;
    }
    w->hwnd_ = CreateWindowExW(kExStyle, wc.lpszClassName, widen(config.title).c_str(), kStyle, x, y, size.cx,
                               size.cy, nullptr, nullptr, wc.hInstance, w.get());
    if (!w->hwnd_) {
        error = Result::failure("window: error " + std::to_string(GetLastError()));
        return nullptr;
    }
    // Before it is first shown, so that it never shows in the other colours.
    w->follow_system_theme();
    if (w->big_icon_) SendMessageW(w->hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(w->big_icon_));
    if (w->small_icon_) SendMessageW(w->hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(w->small_icon_));
    return w;
}

WindowsWindow::~WindowsWindow() {
    content_.reset();
    if (hwnd_) {
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
    if (big_icon_) DestroyIcon(big_icon_);
    if (small_icon_) DestroyIcon(small_icon_);
}

void WindowsWindow::set_content(std::unique_ptr<WindowContent> content) {
    content_ = std::move(content);
    resize_content();
}

Result WindowsWindow::unminimize() {
    if (!hwnd_) return Result::failure("the window is gone");
    if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
    return Result::success();
}

Result WindowsWindow::show() {
    if (!hwnd_) return Result::failure("the window is gone");
    ShowWindow(hwnd_, SW_SHOW);
    return Result::success();
}

Result WindowsWindow::focus() {
    if (!hwnd_) return Result::failure("the window is gone");
    // Windows lets only the foreground process hand the foreground on: a
    // second start allows it before its hand-over, a tray click makes us
    // the foreground process.
    const bool forward = SetForegroundWindow(hwnd_);
    SetFocus(hwnd_);
    return forward ? Result::success() : Result::failure("the window could not be brought forward");
}

Result WindowsWindow::hide() {
    if (!hwnd_) return Result::failure("the window is gone");
    ShowWindow(hwnd_, SW_HIDE);
    return Result::success();
}

void WindowsWindow::follow_system_theme() {
    const BOOL dark = apps_use_dark_mode();
    if (FAILED(DwmSetWindowAttribute(hwnd_, kDarkModeAttribute, &dark, sizeof dark)))
        DwmSetWindowAttribute(hwnd_, kDarkModeAttributeBefore20H1, &dark, sizeof dark);
    // A frame already drawn is drawn again in the new colours.
    if (IsWindowVisible(hwnd_))
        SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    record_call(dark ? R"({"title_bar":"dark"})" : R"({"title_bar":"light"})");
}

void WindowsWindow::resize_content() {
    if (!content_ || !hwnd_) return;
    RECT client{};
    GetClientRect(hwnd_, &client);
    content_->resize(client);
}

LRESULT WindowsWindow::handle(UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
        case WM_GETMINMAXINFO: {
            auto* mm = reinterpret_cast<MINMAXINFO*>(lparam);
            const SIZE min = outer_size(min_width_, min_height_, GetDpiForWindow(hwnd_));
            mm->ptMinTrackSize.x = min.cx;
            mm->ptMinTrackSize.y = min.cy;
            return 0;
        }
        case WM_DPICHANGED: {
            const auto* r = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(hwnd_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SIZE:
            resize_content();
            return 0;
        case WM_WINDOWPOSCHANGED:
            // Shown, hidden, minimized or restored: the content's own
            // window gets no word of it.
            if (content_) content_->shown(IsWindowVisible(hwnd_) && !IsIconic(hwnd_));
            return DefWindowProcW(hwnd_, msg, wparam, lparam);
        case WM_MOVE:
            if (content_) content_->moved();
            return 0;
        case WM_SETFOCUS:
            if (content_) content_->focus();
            return 0;
        case WM_CLOSE: {
            bool vetoed = false;
            platform::WindowEvent event{platform::WindowEventKind::CloseRequested, [&vetoed] { vetoed = true; }};
            if (on_close_) on_close_(*this, event);
            if (!vetoed) DestroyWindow(hwnd_);
            return 0;
        }
        case WM_SETTINGCHANGE:
            // The light or dark setting changed while we run.
            if (lparam && CompareStringOrdinal(reinterpret_cast<const wchar_t*>(lparam), -1, L"ImmersiveColorSet", -1,
                                               TRUE) == CSTR_EQUAL)
                follow_system_theme();
            return DefWindowProcW(hwnd_, msg, wparam, lparam);
        case WM_QUERYENDSESSION:
            if (content_) content_->session_ending(true);
            return TRUE;
        case WM_ENDSESSION:
            // Windows ends the session, or closes us for an update
            // (ENDSESSION_CLOSEAPP): the program ends with 0.
            if (wparam) PostQuitMessage(0);
            else if (content_) content_->session_ending(false);
            return 0;
        case WM_DESTROY:
            content_.reset();
            hwnd_ = nullptr;
            return 0;
        default:
            return DefWindowProcW(hwnd_, msg, wparam, lparam);
    }
}

LRESULT CALLBACK WindowsWindow::window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lparam);
        auto* self = static_cast<WindowsWindow*>(cs->lpCreateParams);
        self->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<WindowsWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && self->hwnd_ == hwnd) return self->handle(msg, wparam, lparam);
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace ostrel::windows_backend
