/*
 * Lets the first process of an identifier own a named mutex and an invisible message window; any
 * later process passes its working folder and arguments to that window and exits. claim() either
 * returns the owner or never returns. window_proc queues each accepted WM_COPYDATA hand-over and
 * posts itself a message, so hand-overs reach received() from the message loop after the sender's
 * call has returned. Hand-overs that arrive before listen() are held and delivered when it is
 * called. release() detaches and destroys the window and closes the mutex.
 */
#include "platform/windows/single_instance.h"

#include "platform/windows/test_hooks.h"
#include "platform/windows/utf.h"

namespace ostrel::windows_backend {

using platform::Result;

namespace {

// Up to 40 searches for the first instance's window, with 39 pauses of 25 ms between them (about a
// second at most), in case the first instance is still creating its window.
constexpr int kLooks = 40;
constexpr DWORD kLookInterval = 25;    // ms
// The sender waits at most 10 s for the first instance to accept the hand-over.
constexpr UINT kSendTimeout = 10000;   // ms
// Bounds both the hand-overs held before listen() and those queued but not yet delivered; further
// ones are refused or dropped.
constexpr size_t kMaxEarly = 16;

std::wstring current_folder() {
    // The first call gives the size including the terminator, the second the length without it.
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    std::wstring dir(n, L'\0');
    n = GetCurrentDirectoryW(n, dir.data());
    dir.resize(n);
    return dir;
}

[[noreturn]] void hand_over_and_end(const std::string& identifier, const std::vector<std::wstring>& args) {
    const std::wstring name = instance_window_name(identifier);
    HWND first = nullptr;
    for (int i = 0; i < kLooks && !first; ++i) {
        // The class and the title both carry the window name, as claim() creates the window.
        first = FindWindowW(name.c_str(), name.c_str());
        if (!first && i + 1 < kLooks) Sleep(kLookInterval);
    }
    if (first) {
        DWORD pid = 0;
        GetWindowThreadProcessId(first, &pid);
        // Lets the first instance bring its window to the foreground in answer to this start.
        if (pid) AllowSetForegroundWindow(pid);
        std::vector<std::u16string> wide;
        // Each wchar_t is copied as one char16_t; on Windows both are 16-bit UTF-16 units.
        for (const auto& a : args) wide.emplace_back(a.begin(), a.end());
        const std::wstring cwd = current_folder();
        const std::u16string message = encode_handover(std::u16string(cwd.begin(), cwd.end()), wide);
        COPYDATASTRUCT data{};
        data.dwData = kHandoverTag;
        data.cbData = static_cast<DWORD>(message.size() * sizeof(char16_t));
        data.lpData = const_cast<char16_t*>(message.data());
        DWORD_PTR answer = 0;
        // The answer and any timeout are ignored: this process ends either way.
        SendMessageTimeoutW(first, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL, kSendTimeout,
                            &answer);
    }
    ExitProcess(0);
}

}  // namespace

std::wstring instance_mutex_name(const std::string& identifier) {
    // Per session, so per signed-in user.
    return L"Local\\" + widen(identifier) + L".instance";
}
std::wstring instance_window_name(const std::string& identifier) { return widen(identifier) + L".instance"; }

std::unique_ptr<WindowsSingleInstance> WindowsSingleInstance::claim(const std::string& identifier,
                                                                    const std::vector<std::wstring>& args,
                                                                    Result& error) {
    const std::wstring mutex_name = instance_mutex_name(identifier);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name.c_str());
    // Read at once, before another call can replace the last error.
    const DWORD why = GetLastError();
    if (!mutex && why != ERROR_ACCESS_DENIED) {
        error = Result::failure("instance marker: error " + std::to_string(why));
        return nullptr;
    }
    // A null handle with ERROR_ACCESS_DENIED means the mutex exists but this process may not open
    // it. That counts as held elsewhere, just as ERROR_ALREADY_EXISTS does.
    if (!mutex || why == ERROR_ALREADY_EXISTS) {
        if (mutex) CloseHandle(mutex);
        hand_over_and_end(identifier, args);
    }

    std::unique_ptr<WindowsSingleInstance> self(new WindowsSingleInstance());
    self->mutex_ = mutex;
    const std::wstring name = instance_window_name(identifier);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = name.c_str();
    // A class that is already registered is accepted, so a second claim in the same process can
    // reuse it.
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        error = Result::failure("instance window class: error " + std::to_string(GetLastError()));
        return nullptr;
    }
    // Zero size, transparent, no taskbar button, never activated, never shown.
    self->window_ = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE | WS_EX_TRANSPARENT | WS_EX_LAYERED,
                                    name.c_str(), name.c_str(), WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                    wc.hInstance, self.get());
    // On failure `self` is destroyed on return, and its destructor closes the mutex it already
    // holds.
    if (!self->window_) {
        error = Result::failure("instance window: error " + std::to_string(GetLastError()));
        return nullptr;
    }
    return self;
}

WindowsSingleInstance::~WindowsSingleInstance() { release(); }

void WindowsSingleInstance::listen(Callback callback) {
    callback_ = std::move(callback);
    // Moved out first: with callback_ now set, received() delivers each hand-over instead of
    // storing it back into early_.
    auto early = std::move(early_);
    early_.clear();
    for (auto& h : early) received(std::move(h));
}

Result WindowsSingleInstance::release() {
    if (window_) {
        // Detached before destruction, so messages sent during DestroyWindow find no object to
        // use.
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
        window_ = nullptr;
    }
    if (mutex_) {
        CloseHandle(mutex_);
        mutex_ = nullptr;
    }
    return Result::success();
}

void WindowsSingleInstance::received(Handover h) {
    if (!callback_) {
        // Without a callback at most 16 hand-overs are kept; later ones are dropped.
        if (early_.size() < kMaxEarly) early_.push_back(std::move(h));
        return;
    }
    // Each delivered hand-over is passed to record_handover before the callback.
    record_handover(h.args, h.working_folder);
    callback_(h.args, h.working_folder);
}

LRESULT CALLBACK WindowsSingleInstance::window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lparam);
        // Storing the creation parameter on WM_NCCREATE lets every later message of this window
        // find the object.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* self = reinterpret_cast<WindowsSingleInstance*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == WM_COPYDATA) {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        // Anything that is not one well-formed hand-over of ours is ignored.
        if (!self || !data || data->dwData != kHandoverTag) return FALSE;
        auto h = decode_handover(data->lpData, data->cbData);
        if (!h) return FALSE;
        // Delivered from the loop, not from inside the sender's call.
        if (self->incoming_.size() >= kMaxEarly) return FALSE;
        self->incoming_.push_back(std::move(*h));
        // One message is posted per accepted hand-over. The handler below empties the whole queue,
        // so a later post may find it empty.
        PostMessageW(hwnd, WM_APP + 1, 0, 0);
        return TRUE;
    }
    if (msg == WM_APP + 1 && self) {
        // Taken out before delivery, so hand-overs queued during the callbacks wait for their own
        // posted message.
        auto pending = std::move(self->incoming_);
        self->incoming_.clear();
        for (auto& h : pending) self->received(std::move(h));
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace ostrel::windows_backend
