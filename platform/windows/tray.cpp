#include "platform/windows/tray.h"

#include <windowsx.h>

#include <filesystem>
#include <utility>

#include "platform/windows/dpi.h"
#include "platform/windows/icons.h"
#include "platform/windows/test_hooks.h"
#include "platform/windows/utf.h"

namespace ostrel::windows_backend {

using platform::Result;

namespace {

constexpr UINT kCallback = WM_APP + 10;
constexpr UINT kIconId = 1;
constexpr UINT kFirstItem = 100;
constexpr UINT_PTR kRetryTimer = 1;
constexpr UINT kRetryInterval = 2000;            // ms
constexpr ULONGLONG kRetryPatience = 5 * 60000;  // ms

// The test build's stand-in for a notification area that is not there yet.
bool refused_for_test() {
    const std::string& file = test_hooks().tray_refuse;
    std::error_code ignored;
    return !file.empty() && std::filesystem::exists(std::filesystem::path(widen(file)), ignored);
}

// An icon size (SM_CXSMICON, SM_CXICON) at the DPI of the primary monitor,
// where the notification area is.
int icon_size(int metric) { return GetSystemMetricsForDpi(metric, primary_monitor_dpi()); }

// The test build notes the width of each icon the notification area is
// given.
void record_icon(HICON icon) {
    if (test_hooks().enabled) record_call(R"({"tray_icon":)" + std::to_string(icon_width(icon)) + "}");
}

// `text` cut to `room` - 1 UTF-16 units, never inside a surrogate pair.
template <size_t N>
void copy_text(wchar_t (&dest)[N], const std::wstring& text) {
    size_t n = text.size() < N - 1 ? text.size() : N - 1;
    if (n > 0 && n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
    text.copy(dest, n);
    dest[n] = L'\0';
}

}  // namespace

std::unique_ptr<Tray> Tray::create(platform::TrayIconSpec spec, std::function<void()> never_shown, Result& error) {
    std::unique_ptr<Tray> tray(new Tray());
    tray->spec_ = std::move(spec);
    tray->icon_size_ = icon_size(SM_CXSMICON);
    tray->icon_ = program_icon(tray->icon_size_, &tray->spec_.icon);
    if (!tray->icon_) {
        error = Result::failure("tray icon: the icon could not be made");
        return nullptr;
    }
    tray->never_shown_ = std::move(never_shown);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"OstrelTrayIcon";
    RegisterClassExW(&wc);
    // A hidden top-level window: it receives the icon's messages and the
    // "TaskbarCreated" broadcast (message-only windows get no broadcasts).
    tray->window_ = CreateWindowExW(WS_EX_TOOLWINDOW, wc.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                    nullptr, wc.hInstance, tray.get());
    if (!tray->window_) {
        error = Result::failure("tray window: error " + std::to_string(GetLastError()));
        return nullptr;
    }
    tray->taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
    // Also when the program runs with higher rights than Explorer.
    if (tray->taskbar_created_)
        ChangeWindowMessageFilterEx(tray->window_, tray->taskbar_created_, MSGFLT_ALLOW, nullptr);
    tray->add_or_retry();
    return tray;
}

Tray::~Tray() {
    remove();
    if (window_) {
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
    if (icon_) DestroyIcon(icon_);
    if (balloon_icon_) DestroyIcon(balloon_icon_);
}

void Tray::follow_dpi() { follow_dpi(primary_monitor_dpi()); }

void Tray::follow_dpi(UINT dpi) {
    const int size = GetSystemMetricsForDpi(SM_CXSMICON, dpi);
    if (size == icon_size_) return;
    HICON made = program_icon(size, &spec_.icon);
    if (!made) return;
    if (shown_) {
        NOTIFYICONDATAW d = base();
        d.uFlags = NIF_ICON;
        d.hIcon = made;
        Shell_NotifyIconW(NIM_MODIFY, &d);
        record_icon(made);
    }
    DestroyIcon(std::exchange(icon_, made));
    icon_size_ = size;
    // The balloon's large icon is made again at its next showing.
    if (balloon_icon_) DestroyIcon(std::exchange(balloon_icon_, nullptr));
}

NOTIFYICONDATAW Tray::base() const {
    NOTIFYICONDATAW d{};
    d.cbSize = sizeof d;
    d.hWnd = window_;
    d.uID = kIconId;
    return d;
}

bool Tray::add() {
    NOTIFYICONDATAW d = base();
    d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    d.uCallbackMessage = kCallback;
    d.hIcon = icon_;
    copy_text(d.szTip, widen(spec_.tooltip));
    // An icon the notification area still has (a "TaskbarCreated" sent
    // while it kept its icons, or an add that timed out but went through)
    // is updated instead.
    shown_ = !refused_for_test() && (Shell_NotifyIconW(NIM_ADD, &d) || Shell_NotifyIconW(NIM_MODIFY, &d));
    record_call(shown_ ? R"({"tray":"added"})" : R"({"tray":"refused"})");
    if (!shown_) return false;
    record_icon(icon_);
    ever_shown_ = true;
    d.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &d);
    return true;
}

void Tray::add_or_retry() {
    if (add()) return stop_retrying();
    if (retry_until_ != 0) return;  // already retrying
    const unsigned patience = test_hooks().tray_patience_ms;
    retry_until_ = GetTickCount64() + (patience ? patience : kRetryPatience);
    SetTimer(window_, kRetryTimer, kRetryInterval, nullptr);
}

void Tray::retry() {
    if (add()) return stop_retrying();
    if (GetTickCount64() < retry_until_) return;
    // Given up for now: the next "TaskbarCreated" tries again (and the
    // program may end a start whose icon never came at all).
    stop_retrying();
    record_call(R"({"tray":"waiting"})");
    if (!ever_shown_ && never_shown_) never_shown_();
}

void Tray::stop_retrying() {
    KillTimer(window_, kRetryTimer);
    retry_until_ = 0;
}

void Tray::remove() {
    if (!shown_) return;
    NOTIFYICONDATAW d = base();
    Shell_NotifyIconW(NIM_DELETE, &d);
    shown_ = false;
}

Result Tray::show_balloon(const std::wstring& title, const std::wstring& body, std::function<void(BalloonEnd)> on_end) {
    if (!shown_) return Result::failure("notification: the notification area has no icon of ours");
    NOTIFYICONDATAW d = base();
    d.uFlags = NIF_INFO;
    copy_text(d.szInfoTitle, title);
    // An empty text would remove the balloon instead of showing one.
    copy_text(d.szInfo, body.empty() ? std::wstring(L" ") : body);
    // The program's icon at the large size the balloon (toast) shows.
    if (!balloon_icon_) balloon_icon_ = program_icon(icon_size(SM_CXICON), &spec_.icon);
    d.dwInfoFlags = NIIF_USER | (balloon_icon_ ? NIIF_LARGE_ICON : 0) | NIIF_RESPECT_QUIET_TIME;
    d.hBalloonIcon = balloon_icon_ ? balloon_icon_ : icon_;
    balloon_end_ = nullptr;  // the one shown is replaced
    if (!Shell_NotifyIconW(NIM_MODIFY, &d)) return Result::failure("notification: the notification area refused it");
    balloon_end_ = std::move(on_end);
    return Result::success();
}

void Tray::hide_balloon() {
    if (!shown_) return;
    NOTIFYICONDATAW d = base();
    d.uFlags = NIF_INFO;
    d.szInfo[0] = L'\0';
    Shell_NotifyIconW(NIM_MODIFY, &d);
    balloon_end_ = nullptr;
}

void Tray::end_balloon(BalloonEnd how) {
    auto done = std::move(balloon_end_);
    balloon_end_ = nullptr;
    if (done) done(how);
}

void Tray::open_menu(int x, int y) {
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    for (size_t i = 0; i < spec_.menu.size(); ++i) {
        const auto& item = spec_.menu[i];
        AppendMenuW(menu, MF_STRING | (item.enabled ? 0 : MF_GRAYED), kFirstItem + i, widen(item.text).c_str());
    }
    // Without this the menu does not close when the user clicks elsewhere.
    SetForegroundWindow(window_);
    UINT chosen = TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, x, y, window_, nullptr);
    PostMessageW(window_, WM_NULL, 0, 0);
    DestroyMenu(menu);
    if (chosen >= kFirstItem && chosen < kFirstItem + spec_.menu.size() && spec_.on_menu)
        spec_.on_menu(platform::MenuEvent{spec_.menu[chosen - kFirstItem].id});
}

LRESULT Tray::handle(UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == taskbar_created_ && taskbar_created_ != 0) {
        // Explorer started (again): its notification area is empty.
        shown_ = false;
        add_or_retry();
        return 0;
    }
    if (msg == WM_TIMER && wparam == kRetryTimer) {
        retry();
        return 0;
    }
    if (msg == WM_DPICHANGED) {
        // The primary monitor's DPI, where this hidden window is.
        follow_dpi(LOWORD(wparam));
        return 0;
    }
    // Also sent to hidden windows: with the window `main` hidden, the
    // program still ends when Windows ends the session or closes it for an
    // update (ENDSESSION_CLOSEAPP).
    if (msg == WM_QUERYENDSESSION) return TRUE;
    if (msg == WM_ENDSESSION) {
        if (wparam) PostQuitMessage(0);
        return 0;
    }
    if (msg != kCallback) return DefWindowProcW(window_, msg, wparam, lparam);
    using platform::TrayEventKind;
    using platform::MouseButton;
    using platform::ButtonState;
    auto event = [this](TrayEventKind kind, MouseButton button = MouseButton::Left, ButtonState state = ButtonState::Up) {
        if (spec_.on_event) spec_.on_event(platform::TrayIconEvent{kind, button, state});
    };
    switch (LOWORD(lparam)) {
        case WM_LBUTTONDOWN:
            select_follows_ = false;
            event(TrayEventKind::Click, MouseButton::Left, ButtonState::Down);
            break;
        case WM_LBUTTONUP:
            select_follows_ = true;
            event(TrayEventKind::Click, MouseButton::Left, ButtonState::Up);
            break;
        case NIN_SELECT:
            // After a left click's release: that release has revealed.
            // Alone (Enter on an icon chosen with the mouse): as a left click.
            if (std::exchange(select_follows_, false)) break;
            event(TrayEventKind::Click, MouseButton::Left, ButtonState::Up);
            break;
        case NIN_KEYSELECT:
            // Enter or Space on the icon focused with the keyboard.
            event(TrayEventKind::Click, MouseButton::Left, ButtonState::Up);
            break;
        case WM_RBUTTONDOWN: event(TrayEventKind::Click, MouseButton::Right, ButtonState::Down); break;
        case WM_RBUTTONUP: event(TrayEventKind::Click, MouseButton::Right, ButtonState::Up); break;
        case WM_MBUTTONDOWN: event(TrayEventKind::Click, MouseButton::Middle, ButtonState::Down); break;
        case WM_MBUTTONUP: event(TrayEventKind::Click, MouseButton::Middle, ButtonState::Up); break;
        case WM_LBUTTONDBLCLK: event(TrayEventKind::DoubleClick, MouseButton::Left); break;
        case WM_RBUTTONDBLCLK: event(TrayEventKind::DoubleClick, MouseButton::Right); break;
        case WM_MBUTTONDBLCLK: event(TrayEventKind::DoubleClick, MouseButton::Middle); break;
        case WM_MOUSEMOVE: event(TrayEventKind::Move); break;
        case NIN_POPUPOPEN: event(TrayEventKind::Enter); break;
        case NIN_POPUPCLOSE: event(TrayEventKind::Leave); break;
        case WM_CONTEXTMENU:
            // The right button's release (or the keyboard's menu key).
            if (!spec_.menu_on_left_click) open_menu(GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam));
            break;
        case NIN_BALLOONUSERCLICK: end_balloon(BalloonEnd::Clicked); break;
        case NIN_BALLOONTIMEOUT: end_balloon(BalloonEnd::TimedOut); break;
        case NIN_BALLOONHIDE: end_balloon(BalloonEnd::Hidden); break;
        default: break;
    }
    return 0;
}

LRESULT CALLBACK Tray::window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* self = reinterpret_cast<Tray*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && self->window_ == hwnd) return self->handle(msg, wparam, lparam);
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace ostrel::windows_backend
