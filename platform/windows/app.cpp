// The Windows backend of the shell: the Win32 message loop on the main
// thread, the window `main`, the tray icon and the single-instance marker.
#include "platform/windows/app.h"

#include <shellapi.h>

#include <cstdio>
#include <map>

#include "platform/background.h"
#include "platform/windows/main_thread.h"
#include "platform/windows/services.h"
#include "platform/windows/single_instance.h"
#include "platform/windows/test_driver.h"
#include "platform/windows/test_hooks.h"
#include "platform/windows/tray.h"
#include "platform/windows/utf.h"
#include "platform/windows/window.h"

namespace ostrel::windows_backend {

namespace {

Tray* g_tray = nullptr;

class WindowsApplication final : public platform::Application, public platform::Shell {
public:
    WindowsApplication(const AppContext& context, platform::Hooks hooks)
        : context_(context), hooks_(std::move(hooks)) {
        for (const auto& a : command_line_arguments()) args_.push_back(narrow(a));
    }
    ~WindowsApplication() override { g_tray = nullptr; }

    // platform::Application
    platform::Window* window(std::string_view label) override {
        if (label != context_.config.window.label || !main_ || !main_->hwnd()) return nullptr;
        return main_.get();
    }
    platform::Result exit(int status) override {
        if (!running_) return platform::Result::failure("the event loop is not running");
        if (on_main_thread()) PostQuitMessage(status);
        else post_to_main([status] { PostQuitMessage(status); });
        return platform::Result::success();
    }
    platform::Result create_tray(platform::TrayIconSpec spec) override {
        platform::Result error;
        // At login the notification area may come late: the tray keeps
        // trying. A start still hidden whose icon never came ends as a
        // failed one; a window that has been shown is never ended for it
        // (a close minimizes it meanwhile).
        const auto never_shown = [this] {
            if (main_ && main_->ever_shown()) return;
            fatal("échec de la mise en place: tray icon: the notification area refused the icon");
        };
        tray_ = Tray::create(std::move(spec), never_shown, error);
        if (!tray_) return error;
        g_tray = tray_.get();
        return platform::Result::success();
    }
    bool tray_shown() const override { return tray_ && tray_->shown(); }
    // The taskbar button is always there to bring a minimized window back.
    bool taskbar_keeps_minimized() const override { return true; }
    const RgbaImage* default_window_icon() const override {
        return context_.default_icon ? &*context_.default_icon : nullptr;
    }
    const std::vector<std::string>& args() const override { return args_; }
    const AppContext& context() const override { return context_; }
    platform::SingleInstance* single_instance() override { return instance_.get(); }

    // platform::Shell
    int run() override {
        running_ = true;
        on_loop_ready();
        MSG msg;
        int status = 0;
        while (true) {
            BOOL got = GetMessageW(&msg, nullptr, 0, 0);
            if (got == 0) {
                status = static_cast<int>(msg.wParam);
                break;
            }
            if (got == -1) fatal("la boucle d'événements a échoué");
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        running_ = false;
        if (tray_) tray_->remove();
        return status;
    }

    platform::Result init() {
        // Sizes are given in logical pixels and follow each monitor's DPI
        // (the manifest says so too; this holds without it).
        SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
        if (test_hooks().fail_at == "init") return platform::Result::failure("test: refused");
        if (!init_main_thread()) return platform::Result::failure("main thread: error " + std::to_string(GetLastError()));
        // A later start hands over here, before any window exists.
        platform::Result error;
        instance_ = WindowsSingleInstance::claim(context_.config.identifier, command_line_arguments(), error);
        if (!instance_) return error;
        return platform::Result::success();
    }

private:
    void on_loop_ready() {
        if (platform::Result s = create_main_window(); !s.ok()) fatal("impossible de créer la fenêtre: " + s.message());
        if (hooks_.setup) {
            if (platform::Result s = hooks_.setup(*this); !s.ok()) fatal("échec de la mise en place: " + s.message());
        }
        instance_->listen([this](const std::vector<std::string>& args, const std::string& cwd) {
            if (hooks_.second_instance) hooks_.second_instance(*this, args, cwd);
        });
        if (test_hooks().enabled) start_test_driver(*this, main_->hwnd());
        platform::run_in_background(remove_update_leftovers);
    }

    platform::Result create_main_window() {
        if (test_hooks().fail_at == "window") return platform::Result::failure("test: refused");
        const WindowConfig& wc = context_.config.window;
        platform::Result error;
        main_ = WindowsWindow::create(
            wc, default_window_icon(),
            [this](WindowsWindow& w, const platform::WindowEvent& e) {
                if (hooks_.window_event) hooks_.window_event(*this, w, e);
            },
            error);
        if (!main_) return error;
        // The notification area's icon follows the DPI too.
        main_->set_dpi_handler([this] {
            if (tray_) tray_->follow_dpi();
        });
        WindowsWindow* window = main_.get();
        auto content = create_window_content(
            ContentSetup{main_->hwnd(), wc.label, context_, *this,
                         [window](COLORREF colour) { window->set_background(colour); }},
            error);
        if (!content && !error.ok()) return error;
        if (content) main_->set_content(std::move(content));
        return platform::Result::success();
    }

    const AppContext& context_;
    platform::Hooks hooks_;
    std::vector<std::string> args_;
    std::unique_ptr<WindowsSingleInstance> instance_;
    std::unique_ptr<WindowsWindow> main_;
    std::unique_ptr<Tray> tray_;
    bool running_ = false;
};

}  // namespace

void fatal(const std::string& diagnostic) {
    std::fprintf(stderr, "%s\n", diagnostic.c_str());
    std::fflush(stderr);
    // __fastfail: Windows ends the process at once (0xC0000409).
    __asm__ volatile("int $0x29" : : "c"(FAST_FAIL_FATAL_APP_EXIT));
    __builtin_unreachable();
}

Tray* app_tray() { return g_tray; }

std::wstring current_executable() {
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::vector<std::wstring> command_line_arguments() {
    std::vector<std::wstring> out;
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return out;
    for (int i = 0; i < argc; ++i) out.emplace_back(argv[i]);
    LocalFree(argv);
    return out;
}

}  // namespace ostrel::windows_backend

namespace ostrel::platform {

std::unique_ptr<Shell> build_shell(const AppContext& context, Hooks hooks, std::vector<std::string>, Result& error) {
    // The arguments are read from Windows' own UTF-16 command line.
    auto app = std::make_unique<windows_backend::WindowsApplication>(context, std::move(hooks));
    if (Result s = app->init(); !s.ok()) {
        error = s;
        return nullptr;
    }
    return app;
}

}  // namespace ostrel::platform
