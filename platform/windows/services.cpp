/*
 * Implements the Windows desktop services behind the platform interfaces and hands them out
 * through make_services. Notifications ride on the tray's balloon. Their state is reached through
 * a weak pointer, so balloon ends that arrive after the notifier is gone do nothing. URL opening
 * runs ShellExecuteW on a background thread and posts its result back to the main thread.
 * Autostart manages the current user's Run value, checks the machine-wide entry and Windows'
 * StartupApproved switch, and serialises its calls with a mutex. Restarting starts a suspended
 * copy with the next start's arguments, gives up the single-instance marker, then exits.
 */
#include "platform/windows/services.h"

#include <objbase.h>
#include <shellapi.h>

#include <mutex>
#include <optional>

#include "platform/background.h"
#include "platform/windows/app.h"
#include "platform/start_arguments.h"
#include "platform/windows/command_line.h"
#include "platform/windows/main_thread.h"
#include "platform/windows/tray.h"
#include "platform/windows/utf.h"

namespace ostrel::windows_backend {

using platform::Result;

namespace {

// Formats a Win32 error as "error <code>". When FormatMessageW finds the system's text, it is
// added in parentheses with its trailing line breaks and spaces trimmed.
std::string error_text(DWORD code) {
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = "error " + std::to_string(code);
    if (n && text) {
        std::wstring w(text, n);
        while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ')) w.pop_back();
        out += " (" + narrow(w) + ")";
    }
    // The buffer was allocated by FormatMessageW because of FORMAT_MESSAGE_ALLOCATE_BUFFER, and it
    // must be freed with LocalFree.
    if (text) LocalFree(text);
    return out;
}

// ---- notifications --------------------------------------------------------

// Notifications are balloons of the notification-area icon: Windows 10 and
// 11 show them as toasts with the program's icon. One is shown at a time;
// a new one replaces the one before. A click reveals the window and opens
// the notification's room, through the "default" action.
class BalloonNotifier : public platform::Notifier {
public:
    // The state lives in a shared_ptr so that the tray's callback can hold it weakly.
    explicit BalloonNotifier(platform::Application& app) : st_(std::make_shared<State>(app)) {}
    // Clearing the handlers and marking the state gone makes a balloon end do nothing if it still
    // reaches the state through a live lock.
    ~BalloonNotifier() override {
        st_->on_closed = nullptr;
        st_->on_action = nullptr;
        st_->gone = true;
    }

    void show(std::int64_t id, const std::string& title, const std::string& body,
              std::function<void(Result)> done) override {
        Tray* tray = app_tray();
        if (!tray) return done(Result::failure("notification: no notification-area icon"));
        // The entry shown before is remembered so that it can be reported closed once the new
        // balloon is up. If showing fails, nothing is reset and the old entry stays.
        std::optional<Entry> previous = st_->shown;
        std::weak_ptr<State> weak = st_;
        Result r = tray->show_balloon(widen(title), widen(body), [weak, id](BalloonEnd how) {
            if (auto st = weak.lock()) st->ended(id, how);
        });
        if (!r) return done(r);
        st_->shown = Entry{id, title, body};
        // Showing the same id again replaces the balloon silently. A different id reports the
        // previous one Closed, after the new entry has been recorded.
        if (previous && previous->id != id && st_->on_closed) st_->on_closed(previous->id, platform::CloseReason::Closed);
        done(Result::success());
    }

    std::vector<platform::ShownNotification> active() const override {
        // There is at most one entry, since a new balloon replaces the old one rather than
        // stacking.
        if (!st_->shown) return {};
        return {{st_->shown->id, st_->shown->title, st_->shown->body}};
    }

    // Only the id of the shown balloon has an effect: other ids are ignored, and the call always
    // reports success.
    void close(const std::vector<std::int64_t>& ids, std::function<void(Result)> done) override {
        if (st_->shown) {
            for (auto id : ids) {
                if (id != st_->shown->id) continue;
                if (Tray* tray = app_tray()) tray->hide_balloon();
                st_->shown.reset();
                if (st_->on_closed) st_->on_closed(id, platform::CloseReason::Closed);
                break;
            }
        }
        done(Result::success());
    }

    void set_closed_handler(std::function<void(std::int64_t, platform::CloseReason)> handler) override {
        st_->on_closed = std::move(handler);
    }

    void set_action_handler(std::function<void(std::int64_t, const std::string&)> handler) override {
        st_->on_action = std::move(handler);
    }

private:
    struct Entry {
        std::int64_t id;
        std::string title, body;
    };
    struct State {
        explicit State(platform::Application& a) : app(a) {}
        platform::Application& app;
        std::optional<Entry> shown;
        std::function<void(std::int64_t, platform::CloseReason)> on_closed;
        std::function<void(std::int64_t, const std::string&)> on_action;
        bool gone = false;

        // Called by the tray when a balloon ends. An end for an id that is no longer shown
        // (already replaced or closed) is ignored, so such a notification is not reported closed
        // twice.
        void ended(std::int64_t id, BalloonEnd how) {
            if (gone || !shown || shown->id != id) return;
            shown.reset();
            if (how == BalloonEnd::Clicked) {
                // As a click on the tray icon does.
                if (platform::Window* w = app.window(app.context().config.window.label)) {
                    (void)w->unminimize();
                    (void)w->show();
                    (void)w->focus();
                }
                // The click is the notification's one action: the page
                // opens its room.
                if (on_action) on_action(id, "default");
            }
            // A click maps to Dismissed, a time-out to Expired, and any other end to Undefined.
            platform::CloseReason reason = how == BalloonEnd::Clicked    ? platform::CloseReason::Dismissed
                                           : how == BalloonEnd::TimedOut ? platform::CloseReason::Expired
                                                                         : platform::CloseReason::Undefined;
            if (on_closed) on_closed(id, reason);
        }
    };
    std::shared_ptr<State> st_;
};

// ---- attention ------------------------------------------------------------

class FlashAttention : public platform::Attention {
public:
    explicit FlashAttention(HWND window) : window_(window) {}
    // No kind stops a flash. Any kind while the window is already in the foreground does nothing
    // and still succeeds.
    Result request(std::optional<platform::AttentionKind> kind) override {
        if (!IsWindow(window_)) return Result::failure("attention: the window is gone");
        FLASHWINFO f{};
        f.cbSize = sizeof f;
        f.hwnd = window_;
        if (!kind) {
            f.dwFlags = FLASHW_STOP;
        } else {
            if (GetForegroundWindow() == window_) return Result::success();
            if (*kind == platform::AttentionKind::Informational) {
                // The taskbar button, four times.
                f.dwFlags = FLASHW_TRAY;
                f.uCount = 4;
            } else {
                // Until the window comes to the foreground.
                f.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG;
            }
        }
        // FlashWindowEx returns the window's previous state rather than success, so its result is
        // not checked.
        FlashWindowEx(&f);
        return Result::success();
    }

private:
    HWND window_;
};

// ---- default browser ------------------------------------------------------

class ShellUrlOpener : public platform::UrlOpener {
public:
    void open(const std::string& url, std::function<void(Result)> done) override {
        // Anything browser_address rejects fails at once, before any thread starts.
        auto address = browser_address(url);
        if (!address) return done(Result::failure("open url: only http and https addresses open"));
        // ShellExecuteW may take a while (it may start the browser): on a
        // thread of its own, with COM as the shell wants it.
        platform::run_in_background([wide = widen(*address), done = std::move(done)]() mutable {
            // COM may already be initialised on this thread in another mode. ShellExecuteW still
            // runs in that case, and CoUninitialize is only called to pair with a successful
            // initialisation.
            HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
            auto code = reinterpret_cast<INT_PTR>(
                ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
            // Read before CoUninitialize, which could overwrite the thread's last error.
            DWORD last = GetLastError();
            if (SUCCEEDED(com)) CoUninitialize();
            // ShellExecuteW signals success with a value greater than 32; smaller values are error
            // codes.
            Result r = code > 32 ? Result::success() : Result::failure("open url: " + error_text(last));
            // done is posted to the main thread rather than called on the worker.
            post_to_main([done = std::move(done), r] { done(r); });
        });
    }
};

// ---- start with Windows ---------------------------------------------------

// `path`, absolute, in its long form where the file exists.
std::wstring normal_path(const std::wstring& path) {
    // The first call returns the size needed including the terminator. The second returns the
    // length written without it, so the resize drops the terminator. If either call fails, the
    // string is left empty and `path` comes back unchanged.
    std::wstring full(GetFullPathNameW(path.c_str(), 0, nullptr, nullptr), L'\0');
    if (!full.empty())
        full.resize(GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr));
    if (full.empty()) return path;
    // GetLongPathNameW fails when the file does not exist. For a missing file the full path comes
    // back as it is, so a short-name folder such as PROGRA~1 is expanded only when the path
    // exists.
    std::wstring long_form(GetLongPathNameW(full.c_str(), nullptr, 0), L'\0');
    if (!long_form.empty())
        long_form.resize(GetLongPathNameW(full.c_str(), long_form.data(), static_cast<DWORD>(long_form.size())));
    return long_form.empty() ? full : long_form;
}

bool same_path(const std::wstring& a, const std::wstring& b) {
    const std::wstring x = normal_path(a), y = normal_path(b);
    // An ordinal comparison that ignores case, as Windows file names compare.
    return CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(), static_cast<int>(y.size()), TRUE) ==
           CSTR_EQUAL;
}

// Whether a Run value's command starts `program`: the quoted path at its
// start, or, unquoted, the path followed by a blank or nothing.
bool command_starts(std::wstring_view command, const std::wstring& program) {
    if (program.empty()) return false;
    while (!command.empty() && command.front() == L' ') command.remove_prefix(1);
    if (!command.empty() && command.front() == L'"') {
        // An opening quote with no closing one never matches.
        const size_t end = command.find(L'"', 1);
        return end != std::wstring_view::npos && same_path(std::wstring(command.substr(1, end - 1)), program);
    }
    if (command.size() < program.size() || (command.size() > program.size() && command[program.size()] != L' '))
        return false;
    return same_path(std::wstring(command.substr(0, program.size())), program);
}

// The Run value of the current user: the quoted program path and
// " --minimized". It counts as on only when it starts this copy of the
// program (not a moved folder's, nor another copy's). Windows' start-up
// settings (Task Manager, Settings) keep a per-entry switch under
// StartupApproved; an odd first byte means off.
class RunKeyAutostart : public platform::Autostart {
public:
    RunKeyAutostart(std::wstring value_name, std::wstring executable)
        : name_(std::move(value_name)), exe_(std::move(executable)) {}

    Result enable() override {
        std::lock_guard lock(mu_);
        if (exe_.empty()) return Result::failure("autostart: the program's path is unknown");
        // Quoting keeps a path with spaces as one argument. --minimized asks the next start to
        // begin with its window hidden.
        const std::wstring value = L"\"" + exe_ + L"\" --minimized";
        HKEY key = nullptr;
        LSTATUS s = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
        if (s != ERROR_SUCCESS) return Result::failure("autostart: " + error_text(s));
        // The size in bytes includes the terminating null, as REG_SZ values take it.
        s = RegSetValueExW(key, name_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
        if (s != ERROR_SUCCESS) return Result::failure("autostart: " + error_text(s));
        // Switched on by the user here: a switch-off in Windows' start-up
        // settings no longer holds.
        delete_value(HKEY_CURRENT_USER, kStartupApprovedKey);
        return Result::success();
    }

    Result disable() override {
        std::lock_guard lock(mu_);
        // A Run value that is already absent counts as disabled.
        if (LSTATUS s = delete_value(HKEY_CURRENT_USER, kRunKey); s != ERROR_SUCCESS && s != ERROR_FILE_NOT_FOUND)
            return Result::failure("autostart: " + error_text(s));
        bool machine = false;
        // A machine-wide entry that starts this program cannot be removed per user, so disabling
        // fails while it is on. A failure to read that entry is not reported.
        if (Result r = entry_on(HKEY_LOCAL_MACHINE, machine); r && machine)
            return Result::failure("autostart: an administrator set Ostrel to start for every user");
        return Result::success();
    }

    Result is_enabled(bool& enabled) override {
        std::lock_guard lock(mu_);
        enabled = false;
        // The current user's entry is checked first. A read error, or an entry that is on, ends
        // the check; otherwise the machine-wide entry decides.
        if (Result r = entry_on(HKEY_CURRENT_USER, enabled); !r || enabled) return r;
        return entry_on(HKEY_LOCAL_MACHINE, enabled);
    }

private:
    LSTATUS delete_value(HKEY root, const wchar_t* path) const {
        HKEY key = nullptr;
        LSTATUS s = RegOpenKeyExW(root, path, 0, KEY_SET_VALUE, &key);
        if (s != ERROR_SUCCESS) return s;
        s = RegDeleteValueW(key, name_.c_str());
        RegCloseKey(key);
        return s;
    }

    // True when `root` has our Run value, it starts this program, and its
    // start-up switch is not off.
    Result entry_on(HKEY root, bool& on) const {
        on = false;
        std::wstring command;
        LSTATUS s = ERROR_MORE_DATA;
        // Starts from 512 bytes. When RegGetValueW reports ERROR_MORE_DATA with the size it needs
        // in `bytes`, the buffer grows to that many characters plus one and the read is tried
        // again.
        for (DWORD bytes = 512; s == ERROR_MORE_DATA;) {
            // Environment strings of a REG_EXPAND_SZ value are expanded.
            command.resize(bytes / sizeof(wchar_t) + 1);
            bytes = static_cast<DWORD>(command.size() * sizeof(wchar_t));
            s = RegGetValueW(root, kRunKey, name_.c_str(), RRF_RT_REG_SZ, nullptr,
                             command.data(), &bytes);
            // The returned size counts the terminator, so cutting at the first null leaves just
            // the command.
            if (s == ERROR_SUCCESS) command.resize(wcsnlen(command.data(), command.size()));
        }
        // No Run value means off, not an error.
        if (s == ERROR_FILE_NOT_FOUND) return Result::success();
        if (s != ERROR_SUCCESS) return Result::failure("autostart: " + error_text(s));
        // A value that starts another program, such as a moved folder's or another copy's, counts
        // as off.
        if (!command_starts(command, exe_)) return Result::success();
        BYTE state[12] = {};
        DWORD size = sizeof state;
        s = RegGetValueW(root, kStartupApprovedKey, name_.c_str(), RRF_RT_REG_BINARY, nullptr, state, &size);
        // The entry is off only when the StartupApproved value was read and its first byte is odd;
        // a missing or unreadable value leaves it on. Example: a first byte of 0x03 means off,
        // 0x02 means on.
        on = !(s == ERROR_SUCCESS && size >= 1 && (state[0] & 1));
        return Result::success();
    }

    std::mutex mu_;
    std::wstring name_;
    std::wstring exe_;
};

// ---- restart --------------------------------------------------------------

class ProcessRestarter : public platform::Restarter {
public:
    // The working folder is captured once, here, so a restart begins in the folder this program
    // had when the restarter was made.
    explicit ProcessRestarter(platform::Application& app) : app_(app) {
        DWORD n = GetCurrentDirectoryW(0, nullptr);
        folder_.resize(n);
        folder_.resize(GetCurrentDirectoryW(n, folder_.data()));
    }

    Result restart() override {
        std::wstring exe = current_executable();
        if (exe.empty()) return Result::failure("restart: the program's path is unknown");
        const std::vector<std::wstring> args = arguments_for_next_start(app_);
        // The new process must find the marker free; it is given up only
        // once the start can no longer fail.
        Result started = start_program(exe, args, folder_, [this] {
            // Runs after CreateProcessW has succeeded and before the new process resumes. On a
            // failed start the marker stays held.
            if (auto* lock = app_.single_instance()) lock->release();
        });
        if (!started) return Result::failure("restart: " + started.message());
        // This process exits only once the new one exists.
        return app_.exit(0);
    }

private:
    platform::Application& app_;
    std::wstring folder_;
};

}  // namespace

std::vector<std::wstring> arguments_for_next_start(platform::Application& app) {
    std::vector<std::wstring> args = command_line_arguments();
    // The first element is the program path, which the next start's command line supplies itself.
    if (!args.empty()) args.erase(args.begin());
    return platform::next_start_arguments(std::move(args), platform::window_shown_now(app));
}

Result start_program(const std::wstring& executable, const std::vector<std::wstring>& args, const std::wstring& folder,
                     const std::function<void()>& before_running) {
    // CreateProcessW may modify its command-line buffer, so it is given a writable string.
    std::wstring line = command_line(executable, args);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // Started suspended, so before_running finishes before the child executes anything. An empty
    // folder makes the child inherit this process's current folder.
    if (!CreateProcessW(executable.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &si, &pi))
        return Result::failure(narrow(executable) + ": " + error_text(GetLastError()));
    if (before_running) before_running();
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    // Both handles are closed without waiting: the new process runs on its own.
    CloseHandle(pi.hProcess);
    return Result::success();
}

platform::Services make_services(platform::Application& app, HWND window) {
    const AppContext& context = app.context();
    platform::Services s;
    s.notifier = make_notifier(app);
    s.attention = make_attention(window);
    s.opener = make_url_opener();
    // The Run value is named after the product name and points at this executable.
    s.autostart = make_autostart(widen(context.config.product_name), current_executable());
    s.restarter = make_restarter(app);
    s.updater = make_updater(app, update_settings(context), context.package.version);
    return s;
}

std::unique_ptr<platform::Notifier> make_notifier(platform::Application& app) {
    return std::make_unique<BalloonNotifier>(app);
}
std::unique_ptr<platform::Attention> make_attention(HWND window) { return std::make_unique<FlashAttention>(window); }
std::unique_ptr<platform::UrlOpener> make_url_opener() { return std::make_unique<ShellUrlOpener>(); }
std::unique_ptr<platform::Autostart> make_autostart(std::wstring value_name, std::wstring executable) {
    return std::make_unique<RunKeyAutostart>(std::move(value_name), std::move(executable));
}
std::unique_ptr<platform::Restarter> make_restarter(platform::Application& app) {
    return std::make_unique<ProcessRestarter>(app);
}

}  // namespace ostrel::windows_backend
