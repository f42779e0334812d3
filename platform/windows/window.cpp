#include "platform/windows/window.h"

#include <dwmapi.h>

#include "platform/placement.h"
#include "platform/windows/dpi.h"
#include "platform/windows/icons.h"
#include "platform/windows/test_hooks.h"
#include "platform/windows/utf.h"

namespace ostrel::windows_backend {

using platform::PixelSize;
using platform::Placement;
using platform::Result;
using platform::ScreenArea;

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

// The frame around the client area at `dpi`: outer size less client size.
PixelSize frame_size(UINT dpi) {
    RECT r{0, 0, 0, 0};
    AdjustWindowRectExForDpi(&r, kStyle, FALSE, kExStyle, dpi);
    return PixelSize{r.right - r.left, r.bottom - r.top};
}

}  // namespace

std::unique_ptr<WindowsWindow> WindowsWindow::create(const WindowConfig& config, const RgbaImage* icon,
                                                     CloseHandler on_close, Result& error) {
    std::unique_ptr<WindowsWindow> w(new WindowsWindow());
    w->min_width_ = config.min_width;
    w->min_height_ = config.min_height;
    w->on_close_ = std::move(on_close);
    w->icon_image_ = icon;

    // It opens on the primary monitor, sized for that monitor's DPI and
    // work area.
    HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(monitor, &mi);
    const UINT dpi = monitor_dpi(monitor);
    const Placement at = platform::first_placement(ScreenArea{mi.rcWork.left, mi.rcWork.top, mi.rcWork.right, mi.rcWork.bottom},
                                         dpi, frame_size(dpi), PixelSize{config.width, config.height},
                                         PixelSize{config.min_width, config.min_height});

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = L"OstrelWindow";
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        error = Result::failure("window class: error " + std::to_string(GetLastError()));
        return nullptr;
    }
    const int x = config.center ? at.x : CW_USEDEFAULT, y = config.center ? at.y : CW_USEDEFAULT;
    w->hwnd_ = CreateWindowExW(kExStyle, wc.lpszClassName, widen(config.title).c_str(), kStyle, x, y, at.width,
                               at.height, nullptr, nullptr, wc.hInstance, w.get());
    if (!w->hwnd_) {
        error = Result::failure("window: error " + std::to_string(GetLastError()));
        return nullptr;
    }
    // Before it is first shown, so that it never shows in the other colours.
    w->follow_system_theme();
    w->set_icons(GetDpiForWindow(w->hwnd_));
    return w;
}

void WindowsWindow::set_icons(UINT dpi) {
    // Each replaced one goes once the window no longer uses it.
    const auto replace = [this](HICON& held, WPARAM which, int size) {
        HICON made = program_icon(size, icon_image_);
        if (!made) return;
        SendMessageW(hwnd_, WM_SETICON, which, reinterpret_cast<LPARAM>(made));
        if (held) DestroyIcon(held);
        held = made;
    };
    replace(big_icon_, ICON_BIG, GetSystemMetricsForDpi(SM_CXICON, dpi));
    replace(small_icon_, ICON_SMALL, GetSystemMetricsForDpi(SM_CXSMICON, dpi));
}

void WindowsWindow::set_background(COLORREF colour) {
    HBRUSH brush = CreateSolidBrush(colour);
    if (!brush || !hwnd_) {
        if (brush) DeleteObject(brush);
        return;
    }
    SetClassLongPtrW(hwnd_, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(brush));
    if (background_) DeleteObject(background_);
    background_ = brush;
    InvalidateRect(hwnd_, nullptr, TRUE);
}

WindowsWindow::~WindowsWindow() {
    content_.reset();
    if (hwnd_) {
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        if (background_) SetClassLongPtrW(hwnd_, GCLP_HBRBACKGROUND, static_cast<LONG_PTR>(COLOR_WINDOW + 1));
        DestroyWindow(hwnd_);
    }
    if (big_icon_) DestroyIcon(big_icon_);
    if (small_icon_) DestroyIcon(small_icon_);
    if (background_) DeleteObject(background_);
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

Result WindowsWindow::minimize() {
    if (!hwnd_) return Result::failure("the window is gone");
    ShowWindow(hwnd_, SW_MINIMIZE);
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
            // The smallest size at the window's DPI, yielding to the work
            // area of the monitor it is on now: asked again at each sizing,
            // after a DPI change or a move to another monitor too. Windows
            // never makes a window smaller than this, maximized included,
            // so a larger one would put its bottom edge under the taskbar.
            auto* mm = reinterpret_cast<MINMAXINFO*>(lparam);
            const UINT dpi = GetDpiForWindow(hwnd_);
            const PixelSize frame = frame_size(dpi);
            MONITORINFO mi{};
            mi.cbSize = sizeof mi;
            if (!GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &mi)) return 0;
            const PixelSize least = platform::smallest_client(
                ScreenArea{mi.rcWork.left, mi.rcWork.top, mi.rcWork.right, mi.rcWork.bottom}, dpi, frame,
                PixelSize{min_width_, min_height_});
            mm->ptMinTrackSize.x = least.width + frame.width;
            mm->ptMinTrackSize.y = least.height + frame.height;
            return 0;
        }
        case WM_DPICHANGED: {
            // Where Windows suggests, at the new DPI, with icons of the
            // sizes it now asks for.
            const auto* r = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(hwnd_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            set_icons(LOWORD(wparam));
            if (on_dpi_changed_) on_dpi_changed_();
            return 0;
        }
        case WM_SIZE:
            resize_content();
            return 0;
        case WM_WINDOWPOSCHANGED:
            // Shown, hidden, minimized or restored: the content's own
            // window gets no word of it.
            if (IsWindowVisible(hwnd_)) ever_shown_ = true;
            if (content_) content_->shown(IsWindowVisible(hwnd_) && !IsIconic(hwnd_));
            return DefWindowProcW(hwnd_, msg, wparam, lparam);
        case WM_MOVE:
            if (content_) content_->moved();
            return 0;
        case WM_SETFOCUS:
            if (content_) content_->focus();
            return 0;
        case WM_ACTIVATE: {
            // Activated (Alt+Tab, the taskbar, a click), and not minimized:
            // the focus goes into the content. The content's own window may
            // have kept the focus from before, and then no WM_SETFOCUS comes.
            const LRESULT r = DefWindowProcW(hwnd_, msg, wparam, lparam);
            if (LOWORD(wparam) != WA_INACTIVE && HIWORD(wparam) == 0 && content_) content_->focus();
            return r;
        }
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
